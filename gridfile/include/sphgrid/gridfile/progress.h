// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// How far a grid file's writing or reading has come: sphgrid::Progress, from
// the grid library, kept at this path for the code that includes it here.
#pragma once

#include "sphgrid/grid/progress.h"
