#include "cli/app.hpp"

int main(int argc, char** argv) { return ostrivel::cli::runMain(argc, argv); }
