#pragma once

// Sets an environment variable for one scope and restores it afterwards.
// ScopedTZ also re-reads the time zone, so local-time conversions see it.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrivel::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    env_.emplace("TZ", std::string(tz));
    ::tzset();
  }
  ~ScopedTZ() {
    env_.reset();  // restore TZ first, then let the C library re-read it
    ::tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace ostrivel::testing
