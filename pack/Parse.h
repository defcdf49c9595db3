// The parse of the compression engine: it walks the input with the match
// finder and hands every literal and match to the block encoder, deciding
// with lazy evaluation: a match found at one position is given up for a
// literal when the next position has a longer one, or (lazy depth 2) when
// the position after that has one longer by more than two. One loop serves
// both window modes and both lazy depths. It runs until the input is coded
// (remaining no longer positive) or the output limit is reached.
#pragma once

#include "pack/BlockEncoder.h"
#include "pack/MatchFinder.h"
#include "pack/Pack.h"

// The finder has been set up for a stream in the given mode (whole_buffer:
// every position linked by buffer_init); the settings choose the lazy depth
// and the progress rhythm (by method).
void parse(MatchFinder& finder, BlockEncoder& encoder, const PackSettings& settings, bool whole_buffer);
