#pragma once

// The command handlers the dispatcher calls. Each gets the arguments after its
// command word and the process's streams, and returns the exit code: 0 for
// success or help, 1 for a failed operation or a negative result, 2 for a
// usage error. No handler exits the process itself.
//
// The command table in app.cpp names which of these exist in this build; a
// word whose handler has not landed yet is answered by `notAvailable`.

#include <string>
#include <string_view>
#include <vector>

#include "cli/io.hpp"

namespace ostrivel::cli {

using Handler = int (*)(const std::vector<std::string>& args, Io& io);

int cmdPreview(const std::vector<std::string>& args, Io& io);
int cmdBuild(const std::vector<std::string>& args, Io& io);
int cmdMigrate(const std::vector<std::string>& args, Io& io);
int cmdExport(const std::vector<std::string>& args, Io& io);
int cmdImport(const std::vector<std::string>& args, Io& io);
int cmdRollback(const std::vector<std::string>& args, Io& io);
int cmdSync(const std::vector<std::string>& args, Io& io);
int cmdDistill(const std::vector<std::string>& args, Io& io);
int cmdScrub(const std::vector<std::string>& args, Io& io);
int cmdDiff(const std::vector<std::string>& args, Io& io);
int cmdVerify(const std::vector<std::string>& args, Io& io);
int cmdSeal(const std::vector<std::string>& args, Io& io);
int cmdUnseal(const std::vector<std::string>& args, Io& io);
int cmdSign(const std::vector<std::string>& args, Io& io);
int cmdVerifySig(const std::vector<std::string>& args, Io& io);
int cmdBootstrap(const std::vector<std::string>& args, Io& io);
int cmdSynthesize(const std::vector<std::string>& args, Io& io);
int cmdEnrich(const std::vector<std::string>& args, Io& io);
int cmdReview(const std::vector<std::string>& args, Io& io);
int cmdInfo(const std::vector<std::string>& args, Io& io);
int cmdUpgrade(const std::vector<std::string>& args, Io& io);
int cmdCompletion(const std::vector<std::string>& args, Io& io);
int cmdDoctor(const std::vector<std::string>& args, Io& io);
int cmdMCP(const std::vector<std::string>& args, Io& io);

// Stand-in for a command not built yet: writes "<word>: not available in this
// build yet" to `io.err` and returns 1.
int notAvailable(std::string_view word, Io& io);

}  // namespace ostrivel::cli
