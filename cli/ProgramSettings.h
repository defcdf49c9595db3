// The settings record of the program run: the one RunSettings the front
// end fills from the command word and the switches and hands to each
// archive run (ArchiveJob::settings, then the record read_switches
// returns). The commands never reach it here; they read the settings of
// the run they are given. Relies on ops/RunSettings.h; holds no input.
#pragma once
#include "ops/RunSettings.h"

// The record, filled by the command word and the switch parser.
RunSettings& mutable_run_settings();
const RunSettings& run_settings();
