// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Includes a header private to the gridfile library, which no user of the
// library can reach: this file must not compile.
#include <sphgrid/gridfile/block_writer.h>
#include "gridfile/block_writer.h"

int main() { return 0; }
