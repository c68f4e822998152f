#pragma once

// The doctor command with its settings given, so tests can stand in for the
// network addresses and the free-space query; `cmdDoctor` passes those of the
// environment.

#include <string>
#include <vector>

#include "cli/io.hpp"
#include "doctor/doctor.hpp"

namespace ostrivel::cli {

[[nodiscard]] int runDoctor(const std::vector<std::string>& args, Io& io,
                            const doctor::Settings& settings);

}  // namespace ostrivel::cli
