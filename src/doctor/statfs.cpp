#include "doctor/statfs.hpp"

#include <sys/statfs.h>

#include <cerrno>

namespace ostrivel::doctor {

double diskFreeGB(const std::string& path) {
  if (path.empty()) return -1;
  struct statfs st {};
  int rc;
  do {
    rc = ::statfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;
  return static_cast<double>(st.f_bfree) * static_cast<double>(st.f_bsize) /
         static_cast<double>(1ULL << 30);
}

}  // namespace ostrivel::doctor
