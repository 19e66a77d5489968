// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The instruction-set forms of the writer's inner loops (a row's cluster
// texts and its point lines), chosen in this one place; every form prints
// the same bytes. Internal to gridfile.
#pragma once

namespace sphgrid::detail {

// baseline: digits from a table, lines by SSE2 (by plain copies where x86-64
// is not the target); avx2: digits by arithmetic vectorised for AVX2;
// avx512_vbmi: digits and lines by AVX-512 VBMI byte permutations.
enum class WriterForm { baseline, avx2, avx512_vbmi };

inline constexpr WriterForm kWriterForms[] = {WriterForm::baseline, WriterForm::avx2, WriterForm::avx512_vbmi};

// "baseline", "avx2", "avx512_vbmi".
[[nodiscard]] const char* writer_form_name(WriterForm form) noexcept;

// Whether this build and this machine can run form.
[[nodiscard]] bool writer_form_runs_here(WriterForm form) noexcept;

// The form writers begun from now on use: the pinned one, or else the
// fastest that runs here.
[[nodiscard]] WriterForm writer_form() noexcept;

// Makes writers begun from now on use form, so that a test or a benchmark
// can run each form on one machine; false, with nothing changed, for a form
// that does not run here. unpin_writer_form goes back to the fastest.
[[nodiscard]] bool pin_writer_form(WriterForm form) noexcept;
void unpin_writer_form() noexcept;

}  // namespace sphgrid::detail
