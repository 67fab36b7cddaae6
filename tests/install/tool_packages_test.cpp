// Every program the package's code runs by name comes from a package the package depends on, so
// that an installation never finds one missing halfway through a job, after the stick was erased.
// The tools' packages are read from dpkg's database and the package's dependencies from its build
// configuration: nothing is installed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bootsect/tool.h"
#include "platform/drives/mount_on_demand.h"
#include "platform/fmifs/fs_tools.h"
#include "tests/support/util.h"

namespace {

// The packages the package depends on by name, each alternative of "a | b" counted.
std::set<std::string> PackageDepends() {
  std::ifstream config(ZORVANE_CPACK_CONFIG);
  const std::regex line(R"re(^set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\))re");
  std::set<std::string> names;
  for (std::string text; std::getline(config, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    std::istringstream list(std::regex_replace(match[1].str(), std::regex("[,|]"), " "));
    for (std::string name; list >> name;) names.insert(name);
  }
  return names;
}

// For each program, the installed package that holds it as .../bin/NAME or .../sbin/NAME; none
// when no package or more than one does. One question to dpkg for all.
std::map<std::string, std::string> PackagesOf(const std::vector<const char*>& tools) {
  std::string patterns;
  for (const char* tool : tools) patterns += " " + ztest::Quote(std::string("bin/") + tool);
  std::string out;
  ztest::Run("dpkg -S" + patterns, &out);
  std::map<std::string, std::set<std::string>> owners;
  std::istringstream lines(out);
  for (std::string entry; std::getline(lines, entry);) {
    const size_t colon = entry.find(": ");
    if (colon == std::string::npos) continue;
    const std::string path = entry.substr(colon + 2);
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* tool : tools)
      if (name == tool && path.size() > name.size() + 4 && path.compare(path.size() - name.size() - 4, 4, "bin/") == 0)
        owners[tool].insert(entry.substr(0, colon));
  }
  std::map<std::string, std::string> packages;
  for (const auto& [tool, found] : owners)
    if (found.size() == 1) packages[tool] = *found.begin();
  return packages;
}

TEST(PackageDependencies, CoverEveryToolTheProgramRuns) {
  const std::set<std::string> depends = PackageDepends();
  ASSERT_TRUE(depends.count("p7zip-full")) << "no dependencies read from " ZORVANE_CPACK_CONFIG;
  const struct {
    const char* who;
    std::vector<const char*> tools;
  } runners[] = {
      {"the boot tool", {bootsect::kToolsRun.begin(), bootsect::kToolsRun.end()}},
      {"fmifs.so", {fmifs::kTools.begin(), fmifs::kTools.end()}},
      {"the drive engine", {win::drives::kFuseDrivers.begin(), win::drives::kFuseDrivers.end()}},
  };
  std::vector<const char*> all;
  for (const auto& runner : runners) all.insert(all.end(), runner.tools.begin(), runner.tools.end());
  const auto packages = PackagesOf(all);
  for (const auto& runner : runners) {
    for (const char* tool : runner.tools) {
      ASSERT_TRUE(packages.count(tool)) << tool << " is not installed here, or not by one package";
      const std::string& package = packages.at(tool);
      EXPECT_TRUE(depends.count(package)) << runner.who << " runs " << tool << " from " << package
                                          << ", which the package does not depend on";
    }
  }
  // The boot partition's files are copied with mtools.
  EXPECT_TRUE(depends.count("mtools"));
}

}  // namespace
