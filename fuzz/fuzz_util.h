// What the fuzz targets share: a scratch folder of their own on a tmpfs,
// where each input is written as a file under the name the code under test
// expects, and the check that turns a broken promise into a crash that
// libFuzzer keeps. libFuzzer runs one input at a time: one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::fuzz {

/// Sets up the process once: video times in a fixed zone without daylight
/// saving (Asia/Shanghai), the logger without sinks (records are still
/// formatted, so their text is fuzzed too, but never written).
void Start();

/// The process's scratch folder, made on first use below $TMPDIR (else
/// /dev/shm) and deleted with its content when the process exits normally.
const std::string& ScratchDir();

/// Writes `size` bytes to the file `name` in ScratchDir(), replacing it;
/// returns its path.
std::string WriteInput(std::string_view name, const uint8_t* data, size_t size);

/// The whole content of the file at `path`; "" when it cannot be read.
std::string ReadWhole(const std::string& path);

/// Writes what failed and `detail` to the standard error output and aborts,
/// which libFuzzer reports as a crash, keeping the input.
[[noreturn]] void Fail(const char* what, const char* file, int line, const std::string& detail);

}  // namespace quillet::fuzz

/// Fails the input when `cond` is false; `detail` (a std::string
/// expression) is evaluated only then.
#define FUZZ_CHECK(cond, detail) \
  ((cond) ? (void)0 : ::quillet::fuzz::Fail(#cond, __FILE__, __LINE__, (detail)))
