// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
#include "writer_forms.h"

#include <atomic>

namespace sphgrid::detail {
namespace {

// -1 while nothing is pinned. Atomic, as saves may be begun on several
// threads while a test pins a form.
std::atomic<int> pinned_form{-1};

WriterForm fastest_form_here() noexcept {
  if (writer_form_runs_here(WriterForm::avx512_vbmi)) return WriterForm::avx512_vbmi;
  if (writer_form_runs_here(WriterForm::avx2)) return WriterForm::avx2;
  return WriterForm::baseline;
}

}  // namespace

const char* writer_form_name(WriterForm form) noexcept {
  switch (form) {
    case WriterForm::baseline: return "baseline";
    case WriterForm::avx2: return "avx2";
    case WriterForm::avx512_vbmi: return "avx512_vbmi";
  }
  return "unknown";
}

bool writer_form_runs_here(WriterForm form) noexcept {
  switch (form) {
    case WriterForm::baseline: return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    case WriterForm::avx2: return __builtin_cpu_supports("avx2");
    case WriterForm::avx512_vbmi:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vbmi");
#else
    case WriterForm::avx2:
    case WriterForm::avx512_vbmi: return false;
#endif
  }
  return false;
}

WriterForm writer_form() noexcept {
  const int pinned = pinned_form.load(std::memory_order_relaxed);
  if (pinned >= 0) return static_cast<WriterForm>(pinned);
  // Asked once: the machine does not change while the program runs.
  static const WriterForm fastest = fastest_form_here();
  return fastest;
}

bool pin_writer_form(WriterForm form) noexcept {
  if (!writer_form_runs_here(form)) return false;
  pinned_form.store(static_cast<int>(form), std::memory_order_relaxed);
  return true;
}

void unpin_writer_form() noexcept { pinned_form.store(-1, std::memory_order_relaxed); }

}  // namespace sphgrid::detail
