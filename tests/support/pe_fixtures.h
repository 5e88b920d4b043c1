// Real PE files for tests, made with the MinGW tools when they are present:
// a small program (32-bit or 64-bit) with a version resource, a named and
// a numbered RCDATA resource, optionally signed with a throwaway key.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace ovsetup::testing {

// The tools, found by the build (empty when missing).
struct PeTools {
  std::string gcc32 = OVSETUP_TEST_MINGW32_GCC;
  std::string gcc64 = OVSETUP_TEST_MINGW64_GCC;
  std::string windres32 = OVSETUP_TEST_MINGW32_WINDRES;
  std::string windres64 = OVSETUP_TEST_MINGW64_WINDRES;
  std::string objdump = OVSETUP_TEST_OBJDUMP;
  std::string wrestool = OVSETUP_TEST_WRESTOOL;
  std::string osslsigncode = OVSETUP_TEST_OSSLSIGNCODE;
  std::string openssl = OVSETUP_TEST_OPENSSL;
};

// Runs a shell command; its output (stdout and stderr) into *output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  std::string text;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return status;
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The fixtures, built once per test program in a folder of its own.
class PeFixtures {
 public:
  // kUnstripped: with debug sections, whose long names lie in the COFF
  // string table after the sections.
  enum Kind { kPlain, kSigned, kUnstripped };

  static PeFixtures& Get() {
    static PeFixtures fixtures;
    return fixtures;
  }

  const PeTools& tools() const { return tools_; }

  // The bytes of the fixture, or empty with a reason in *why.
  std::string Image(bool is64, Kind kind, std::string* why) {
    const std::string key = Key(is64, kind);
    auto it = made_.find(key);
    if (it == made_.end()) it = made_.emplace(key, Make(is64, kind)).first;
    if (it->second.empty()) *why = reasons_[key];
    return it->second;
  }

  // A fixture or GTEST_SKIP with the reason (use in a test body).
#define OVSETUP_PE_FIXTURE(var, is64, kind)                                           \
  std::string var;                                                                    \
  {                                                                                   \
    std::string why_;                                                                 \
    var = ::ovsetup::testing::PeFixtures::Get().Image(is64, kind, &why_);             \
    if (var.empty()) GTEST_SKIP() << why_;                                            \
  }

  ~PeFixtures() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  PeFixtures() {
    folder_ = std::filesystem::temp_directory_path() /
              ("ovsetup-pe-fixtures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    WriteBytes(folder_ / "main.c", "int main(void) { return 0; }\n");
    WriteBytes(folder_ / "v.rc",
               "1 VERSIONINFO\n"
               "FILEVERSION 1,2,3,4\n"
               "PRODUCTVERSION 5,6,7,8\n"
               "BEGIN\n"
               "  BLOCK \"StringFileInfo\"\n"
               "  BEGIN\n"
               "    BLOCK \"040904E4\"\n"
               "    BEGIN\n"
               "      VALUE \"FileVersion\", \"1.2.3.4\"\n"
               "      VALUE \"ProductName\", \"Fixture\"\n"
               "      VALUE \"LegalCopyright\", \"\251 Fixture\"\n"
               "    END\n"
               "  END\n"
               "  BLOCK \"VarFileInfo\"\n"
               "  BEGIN\n"
               "    VALUE \"Translation\", 0x409, 1252\n"
               "  END\n"
               "END\n"
               "MYDATA RCDATA { \"named data\" }\n"
               "7 RCDATA { \"numbered\" }\n");
  }

  static std::string Key(bool is64, Kind kind) {
    return std::string(is64 ? "64" : "32") + (kind == kSigned ? "s" : kind == kUnstripped ? "g" : "");
  }

  std::string Make(bool is64, Kind kind) {
    const std::string key = Key(is64, kind);
    const std::string& gcc = is64 ? tools_.gcc64 : tools_.gcc32;
    const std::string& windres = is64 ? tools_.windres64 : tools_.windres32;
    if (gcc.empty() || windres.empty()) {
      reasons_[key] = "MinGW compiler or windres missing";
      return {};
    }
    const auto exe = folder_ / ("fixture" + key + ".exe");
    const auto obj = folder_ / ("v" + key + ".o");
    std::string out;
    if (RunCommand(windres + " -c 1252 " + Quote(folder_ / "v.rc") + " -O coff -o " + Quote(obj), &out) !=
            0 ||
        RunCommand(gcc + (kind == kUnstripped ? " -g " : " -s ") + Quote(folder_ / "main.c") + " " + Quote(obj) + " -o " +
                       Quote(exe),
                   &out) != 0) {
      reasons_[key] = "building the fixture failed: " + out;
      return {};
    }
    if (kind == kSigned) {
      if (tools_.osslsigncode.empty() || tools_.openssl.empty()) {
        reasons_[key] = "osslsigncode or openssl missing";
        return {};
      }
      const auto pem = folder_ / "key.pem", cert = folder_ / "cert.pem";
      const auto signed_exe = folder_ / ("signed" + key + ".exe");
      if (RunCommand(tools_.openssl + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=fixture -keyout " +
                         Quote(pem) + " -out " + Quote(cert),
                     &out) != 0 ||
          RunCommand(tools_.osslsigncode + " sign -certs " + Quote(cert) + " -key " + Quote(pem) +
                         " -in " + Quote(exe) + " -out " + Quote(signed_exe),
                     &out) != 0) {
        reasons_[key] = "signing the fixture failed: " + out;
        return {};
      }
      return ReadBytes(signed_exe);
    }
    return ReadBytes(exe);
  }

  PeTools tools_;
  std::filesystem::path folder_;
  std::map<std::string, std::string> made_;
  std::map<std::string, std::string> reasons_;
};

}  // namespace ovsetup::testing
