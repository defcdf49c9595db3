// The archive comment: written by c, shown by x, e, t, l, v and c.
#pragma once
#include "ops/ArchiveRun.h"

void write_comment(ArchiveRun& run, const char* source_name);
void show_comment(ArchiveRun& run, int type);
