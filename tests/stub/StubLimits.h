// Whether the built stub can front a self-extractor in this build.
// Sanitized programs are far larger than the stub may be (the archive
// behind it would lie beyond the search window), so tests that run
// self-extractors made from the built stub skip in such builds.
#pragma once

#ifdef VAK_SANITIZED
constexpr bool STUB_FRONTS_ARCHIVES = false;
#else
constexpr bool STUB_FRONTS_ARCHIVES = true;
#endif

constexpr const char* SANITIZED_STUB_NOTE = "a sanitized stub is too large to front an archive";
