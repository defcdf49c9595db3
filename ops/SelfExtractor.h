// The s command: stub program followed by the archive, as NAME.EXE.
#pragma once
#include "ops/ArchiveRun.h"

void create_self_extractor(ArchiveRun& run, const char* argv0);
