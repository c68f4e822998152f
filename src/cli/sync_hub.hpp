#pragma once

// The central hub's words of the `sync` command: each handler gets the
// arguments after its word and returns the exit code, as the other command
// handlers do.

#include <string>
#include <string_view>
#include <vector>

#include "cli/io.hpp"

namespace ostrivel::cli {

int cmdSyncHub(const std::vector<std::string>& args, Io& io);
int cmdSyncPull(const std::vector<std::string>& args, Io& io);
int cmdSyncPlanPush(const std::vector<std::string>& args, Io& io);
int cmdSyncPush(const std::vector<std::string>& args, Io& io);
int cmdSyncAuto(const std::vector<std::string>& args, Io& io);
int cmdSyncExportHub(const std::vector<std::string>& args, Io& io);
int cmdSyncPlanHub(const std::vector<std::string>& args, Io& io);
int cmdSyncApplyHub(const std::vector<std::string>& args, Io& io);

// `sync inspect` with a non-empty --targets: the side-by-side inspect of the
// hub's tools, given the values of --targets, --roots and --json.
int syncInspectTargets(std::string_view targets, std::string_view roots, bool json, Io& io);

}  // namespace ostrivel::cli
