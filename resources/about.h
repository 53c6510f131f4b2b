/*
 * Two string macros made of adjacent literals, which the compiler joins: QUAYLINE_VERSION must
 * therefore itself be a string literal, and each continued line keeps its closing space.
 */
#pragma once

#include "resources/version.h"

// The texts of the About tab.
#define QUAYLINE_ABOUT_CAPTION "Quayline V" QUAYLINE_VERSION " by the Quayline authors"
#define QUAYLINE_ABOUT_NOTICE                                                                      \
    "Quayline is free software under the MIT licence. Copyright (c) 2026 the Quayline "            \
    "authors. Anyone may use, copy, modify, merge, publish, distribute, sublicense and sell "      \
    "copies of it, provided this notice goes with every copy. It is provided as is, without "      \
    "warranty of any kind."
