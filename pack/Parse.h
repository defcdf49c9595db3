// The parse loops of the compression engine: they walk the input with the
// match finder and hand every literal and match to the block encoder,
// deciding with lazy evaluation: a match found at one position is given up
// for a literal when the next position has a longer one, or (two-step
// form) when the position after that has one longer by more than two.
// One function per window mode and lazy depth. Each runs until the input
// is coded (remaining no longer positive) or pack_overflow is raised.
#pragma once

#include "pack/Pack.h"

// Ring mode; the settings choose the progress rhythm (by method).
void parse_ring(const PackSettings& settings);
void parse_ring_quick(const PackSettings& settings);

// Whole-buffer mode: every position was linked by buffer_init.
void parse_buffer();
void parse_buffer_quick();
