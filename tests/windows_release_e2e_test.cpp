// The Windows release as a Windows user meets it: the zip that cpack makes
// in the cross build folder, unpacked into a fresh Wine prefix that has no
// drive for this machine's file system, so that the build folder is not
// there (the link writes only the PDB's name into each .exe). The
// programs run from the unpacked folder with another folder as the current
// one; the call-stack listing of a failure names our routines from the PDB
// alone, and lists the same frames unnamed without it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
namespace dialogue = dotra::testing::dialogue;
using dotra::testing::lines_of;
using dotra::testing::RunOptions;
using dotra::testing::RunResult;
using dotra::testing::TempDir;
using dotra::testing::words_of;

namespace {

const std::string kCrLf = "\r\n";

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command line; true when it ends with status 0.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The output of a command line, run by the shell.
std::string output_of(const std::string& command, const fs::path& into) {
  if (!shell(command + " >" + quoted(into.string()) + " 2>&1")) {
    ADD_FAILURE() << command << " failed:\n" << read_file(into);
  }
  return read_file(into);
}

// One line of the call-stack listing; the routine's name may hold blanks.
struct Frame {
  std::string image;
  std::string pc;
  std::string routine;
  std::string line;
  std::string source;
};

// The listing after the report line, which comes first on the console's
// standard error after what came before (before).
std::vector<Frame> listing_after(const std::string& err, const std::string& before,
                                 const std::string& report) {
  EXPECT_TRUE(err.starts_with(before + report + kCrLf)) << err;
  const std::vector<std::string> lines = lines_of(err.substr(before.size()));
  std::vector<Frame> frames;
  if (lines.size() < 2) {
    ADD_FAILURE() << "no listing:\n" << err;
    return frames;
  }
  EXPECT_EQ(words_of(lines[1]),
            (std::vector<std::string>{"Image", "PC", "Routine", "Line", "Source"}));
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::string> words = words_of(lines[i]);
    if (words.size() < 5) {
      ADD_FAILURE() << "a listing line of fewer than 5 words: " << lines[i];
      continue;
    }
    Frame frame{words[0], words[1], words[2], words[words.size() - 2], words.back()};
    for (std::size_t w = 3; w + 2 < words.size(); ++w) frame.routine += " " + words[w];
    frames.push_back(frame);
  }
  EXPECT_TRUE(err.ends_with(kCrLf));
  return frames;
}

struct Program {
  std::string image;    // "dotra_out.exe"
  std::string routine;  // its main routine
  std::string source;   // of the main routine
  std::string main_source;
};

const Program kEncoder{"dotra_out.exe", "dotra::encoder::DOTRA", "\\encoder\\dotra_out.cpp",
                       "\\encoder\\main.cpp"};
const Program kDecoder{"dotra_in.exe", "dotra::decoder::DOTRA_IN", "\\decoder\\dotra_in.cpp",
                       "\\decoder\\main.cpp"};

// Every frame from the innermost down to main is the program's own and
// named with its line and source; among them the failing read, the main
// routine and main, in that order.
void expect_named(const std::vector<Frame>& frames, const Program& program) {
  const auto main = std::find_if(frames.begin(), frames.end(),
                                 [](const Frame& f) { return f.routine == "main"; });
  ASSERT_NE(main, frames.end()) << "no main in the listing";
  EXPECT_TRUE(main->source.ends_with(program.main_source)) << main->source;
  for (auto frame = frames.begin(); frame <= main; ++frame) {
    EXPECT_EQ(frame->image, program.image);
    EXPECT_NE(frame->routine, "Unknown");
    EXPECT_FALSE(frame->line.empty());
    EXPECT_EQ(frame->line.find_first_not_of("0123456789"), std::string::npos) << frame->line;
    EXPECT_TRUE(frame->source.ends_with(".cpp")) << frame->source;
  }
  std::vector<std::string> chain;
  for (auto frame = frames.begin(); frame <= main; ++frame) {
    if (frame->routine == "dotra::record_io::READ_FREE" &&
        frame->source.ends_with("\\record_io\\read_free.cpp")) {
      chain.push_back("READ_FREE");
    }
    if (frame->routine == program.routine && frame->source.ends_with(program.source)) {
      chain.push_back("main routine");
    }
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"READ_FREE", "main routine"}));
}

// The program's own frames: as many as with the PDB, at the same addresses,
// each without name, line and source.
void expect_unnamed(const std::vector<Frame>& frames, const std::vector<Frame>& named,
                    const Program& program) {
  auto pcs_of = [&program](const std::vector<Frame>& list) {
    std::vector<std::string> pcs;
    for (const Frame& f : list) {
      if (f.image == program.image) pcs.push_back(f.pc);
    }
    return pcs;
  };
  EXPECT_EQ(pcs_of(frames), pcs_of(named));
  EXPECT_GE(pcs_of(frames).size(), 3u);
  for (const Frame& f : frames) {
    if (f.image != program.image) continue;
    EXPECT_EQ(f.routine + " " + f.line + " " + f.source, "Unknown Unknown Unknown");
  }
}

// The zip, the prefix and the unpacked folder, made once for all the tests
// of the program.
class Release : public ::testing::Environment {
 public:
  void SetUp() override {
    root = std::make_unique<TempDir>();
    const fs::path scratch = root->path();
    const std::string build = DOTRA_WINDOWS_BUILD_DIR;
    ASSERT_TRUE(shell(quoted(DOTRA_CPACK) + " -G ZIP --config " +
                      quoted(build + "/CPackConfig.cmake") + " -B " +
                      quoted((scratch / "package").string()) + " >" +
                      quoted((scratch / "cpack.log").string()) + " 2>&1"))
        << read_file(scratch / "cpack.log");
    for (const auto& entry : fs::directory_iterator(scratch / "package")) {
      if (entry.path().extension() == ".zip") zip = entry.path();
    }
    ASSERT_FALSE(zip.empty()) << "cpack made no zip";

    // A fresh prefix, made with no program's streams open (its helper
    // programs would keep them), then without its drive Z (the root of this
    // machine's file system).
    prefix = scratch / "prefix";
    fs::create_directory(prefix);
    for (const char* name : {"home", "tmp"}) fs::create_directory(scratch / name);
    const std::string wine = environment_words();
    ASSERT_TRUE(shell(wine + quoted(DOTRA_WINE) + " wineboot --init </dev/null >/dev/null 2>&1; " +
                      wine + quoted(DOTRA_WINESERVER) + " -w"));
    ASSERT_TRUE(fs::is_symlink(prefix / "dosdevices" / "z:"));
    fs::remove(prefix / "dosdevices" / "z:");
    // The server stays until the tests end; its helpers start with a first
    // program that has no streams.
    ASSERT_TRUE(shell(wine + quoted(DOTRA_WINESERVER) + " -p"));
    (void)shell(wine + quoted(DOTRA_WINE) + " cmd /c exit </dev/null >/dev/null 2>&1");

    ASSERT_TRUE(shell("cd " + quoted((prefix / "drive_c").string()) + " && " + quoted(DOTRA_CMAKE) +
                      " -E tar xf " + quoted(zip.string())));
    ASSERT_TRUE(fs::is_directory(prefix / "drive_c" / zip.stem()));
    folder = zip.stem().string();
  }

  void TearDown() override {
    if (!prefix.empty()) (void)shell(environment_words() + quoted(DOTRA_WINESERVER) + " -k");
    root.reset();
  }

  // Wine's home, XDG folders and temporary folder (its server's socket) are
  // beside the prefix, removed with it: nothing is written into the user's.
  static std::vector<std::string> wine_environment() {
    const fs::path home = fs::path(root->path()) / "home";
    return {"WINEPREFIX=" + prefix.string(),
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_STATE_HOME=" + (home / ".local" / "state").string(),
            "TMPDIR=" + (fs::path(root->path()) / "tmp").string(),
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
  }
  static std::string environment_words() {
    std::string words;
    for (const std::string& entry : wine_environment()) {
      const auto equals = entry.find('=');
      words += entry.substr(0, equals + 1) + quoted(entry.substr(equals + 1)) + " ";
    }
    return words;
  }

  static inline std::unique_ptr<TempDir> root;
  static inline fs::path zip;
  static inline fs::path prefix;
  static inline std::string folder;  // the unpacked folder's name, set once all is ready
};

[[maybe_unused]] const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new Release);

class WindowsRelease : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Release::folder.empty()) << "no unpacked release"; }

  static fs::path drive_c() { return Release::prefix / "drive_c"; }
  static fs::path unpacked() { return drive_c() / Release::folder; }
  static const std::string& folder() { return Release::folder; }

  // A folder of drive C, made empty.
  static fs::path fresh_folder(const std::string& name) {
    const fs::path path = drive_c() / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }

  // Runs C:\<folder>\<image> with the current folder C:\<directory>.
  static RunResult run(const std::string& folder, const std::string& image,
                       const std::string& directory, const std::string& input,
                       const std::vector<std::string>& environment = {}) {
    RunOptions options;
    options.arguments = {"C:\\" + folder + "\\" + image};
    options.input = input;
    options.directory = (drive_c() / directory).string();
    options.environment = Release::wine_environment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    const RunResult result = dotra::testing::run_program(DOTRA_WINE, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }
};

TEST_F(WindowsRelease, HoldsTheProgramsTheirPdbsAReadmeTheLicenceAndTheManual) {
  const std::string listing =
      output_of(quoted(DOTRA_CMAKE) + " -E tar tf " + quoted(Release::zip.string()),
                fs::path(Release::root->path()) / "zip.txt");
  std::istringstream in(listing);
  std::set<std::string> entries;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && !line.ends_with("/")) entries.insert(line);
  }
  const std::string top = folder() + "/";
  EXPECT_EQ(entries, (std::set<std::string>{
                         top + "README.txt", top + "LICENSE.txt", top + "dotra_in.exe",
                         top + "dotra_in.pdb", top + "dotra_out.exe", top + "dotra_out.pdb",
                         top + "manual/dotra_out.en.txt", top + "manual/dotra_out.ru.txt",
                         top + "manual/dotra_in.en.txt", top + "manual/dotra_in.ru.txt"}));
  for (const char* file : {"dotra_out.exe", "dotra_out.pdb", "dotra_in.exe", "dotra_in.pdb"}) {
    EXPECT_TRUE(read_file(unpacked() / file) ==
                read_file(fs::path(DOTRA_WINDOWS_BUILD_DIR) / "bin" / file))
        << file << " differs from the one built";
  }

  // Plain ASCII text in lines ended by CR LF, naming the files it explains.
  const std::string readme = read_file(unpacked() / "README.txt");
  ASSERT_TRUE(readme.ends_with(kCrLf));
  for (std::size_t i = 0; i < readme.size(); ++i) {
    const auto byte = static_cast<unsigned char>(readme[i]);
    ASSERT_TRUE((byte >= 0x20 && byte < 0x7F) || readme.compare(i, 2, kCrLf) == 0 ||
                (byte == '\n' && i > 0 && readme[i - 1] == '\r'))
        << "byte " << int{byte} << " at " << i;
  }
  for (const char* name :
       {"dotra_out.exe", "dotra_in.exe", "dotra_out.pdb", "dotra_in.pdb", "dotra_out.txt",
        "dotra_in.txt", "CP866", "iolib: severe (24): end-of-file during read", "0xC0000018",
        "--help", "--version", "LICENSE.txt", "manual\\", "dotra_out.ru.txt"}) {
    EXPECT_NE(readme.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(readme.find("takes no arguments"), std::string::npos);

  // The licence as it is in the sources, with the line ends of Windows.
  std::string licence = read_file(fs::path(DOTRA_SOURCE_DIR) / "LICENSE");
  for (std::size_t at = licence.find('\n'); at != std::string::npos;
       at = licence.find('\n', at + 2)) {
    licence.replace(at, 1, kCrLf);
  }
  EXPECT_TRUE(read_file(unpacked() / "LICENSE.txt") == licence);
  EXPECT_NE(licence.find("Permission is hereby granted"), std::string::npos);

  // The manual pages: UTF-8 text with a byte order mark and CR LF line ends,
  // formatted (no troff requests, no overstriking), each with its heading
  // and the sections of its language.
  struct Page {
    const char* file;
    std::string heading;
    std::vector<std::string> sections;
  };
  const Page pages[] = {
      {"dotra_out.en.txt", "DOTRA_OUT(1)", {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"}},
      {"dotra_in.en.txt", "DOTRA_IN(1)", {"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"}},
      {"dotra_out.ru.txt", "DOTRA_OUT(1)", {"ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "СМОТРИТЕ ТАКЖЕ"}},
      {"dotra_in.ru.txt", "DOTRA_IN(1)", {"ИМЯ", "ОБЗОР", "ОПИСАНИЕ", "СМОТРИТЕ ТАКЖЕ"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string text = read_file(unpacked() / "manual" / page.file);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF" + page.heading));
    EXPECT_TRUE(text.ends_with(kCrLf));
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF at " << i;
      }
      ASSERT_NE(text[i], '\b') << "overstriking at " << i;
      ASSERT_NE(text[i], '\x1B') << "an escape sequence at " << i;
    }
    EXPECT_EQ(text.find("\r\n."), std::string::npos) << "a troff request";
    for (const std::string& section : page.sections) {
      EXPECT_NE(text.find(kCrLf + section + kCrLf), std::string::npos) << section;
    }
  }
}

// Debug information in the PDB only; no runtime library beside the programs.
TEST_F(WindowsRelease, ProgramsCarryNoDwarfAndImportSystemLibrariesOnly) {
  const fs::path scratch = Release::root->path();
  for (const auto& [image, dlls] :
       {std::pair<std::string, std::set<std::string>>{
            "dotra_out.exe", {"KERNEL32.dll", "WINMM.dll", "dbghelp.dll", "msvcrt.dll"}},
        std::pair<std::string, std::set<std::string>>{
            "dotra_in.exe", {"KERNEL32.dll", "dbghelp.dll", "msvcrt.dll"}}}) {
    const std::string exe = quoted((unpacked() / image).string());
    const std::string sections =
        output_of(quoted(DOTRA_OBJDUMP) + " -h " + exe, scratch / "sections.txt");
    EXPECT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".debug"), std::string::npos) << sections;
    std::istringstream headers(
        output_of(quoted(DOTRA_OBJDUMP) + " -p " + exe, scratch / "headers.txt"));
    std::set<std::string> imported;
    for (std::string line; std::getline(headers, line);) {
      const std::vector<std::string> words = words_of(line);
      if (words.size() == 3 && words[0] == "DLL" && words[1] == "Name:") imported.insert(words[2]);
    }
    EXPECT_EQ(imported, dlls) << image;
  }
}

const std::string kEndOfInput = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$";

TEST_F(WindowsRelease, EncoderDialogueFromTheUnpackedFolder) {
  const fs::path work = fresh_folder("encoder work");
  const RunResult r = run(folder(), "dotra_out.exe", "encoder work", "10\nSOS\n");
  const std::string prompt = dialogue::text_prompt() + kCrLf;
  EXPECT_BYTES(r.out, std::string(27, ' ') + dialogue::encoder_credit() + "\r\n \r\n" +
                          dialogue::dot_time_prompt() + prompt + "### \r\n" +
                          dialogue::totals_caption() + "    3\r\n" + dialogue::file_message() +
                          "\r\n\r\n \r\n" + prompt);
  EXPECT_BYTES(read_file(work / "dotra_out.txt"), " SOS\r\n... --- ...  \r\n \r\n");
  EXPECT_EQ(r.exit_status, 24);
  expect_named(listing_after(r.err, "", kEndOfInput), kEncoder);
}

TEST_F(WindowsRelease, DecoderDialogueFromTheUnpackedFolder) {
  const fs::path work = fresh_folder("decoder work");
  const RunResult r = run(folder(), "dotra_in.exe", "decoder work", "x\ne\n...|---|...\n");
  const std::string question = dialogue::layout_question();
  const std::string prompt = dialogue::code_prompt() + kCrLf;
  const std::string error = " " + dialogue::layout_error() + "\r\n \r\n";
  EXPECT_BYTES(r.out, std::string(27, ' ') + dialogue::decoder_credit() +
                          "\r\n \r\n \r\n \r\n\r\n" + dialogue::saved_message() + kCrLf);
  const std::string before = question + error + question + prompt + "SOS \r\n \r\n" + prompt;
  EXPECT_BYTES(read_file(work / "dotra_in.txt"), question + " x\r\n \r\n \r\n" + error + question +
                                                     " e\r\n \r\n \r\n" + prompt +
                                                     " ...|---|...\r\nSOS \r\n \r\n" + prompt);
  EXPECT_EQ(r.exit_status, 24);
  expect_named(listing_after(r.err, before, kEndOfInput), kDecoder);
}

// Where a user may keep the PDB: beside the .exe, in the current folder, in
// a folder that _NT_SYMBOL_PATH names.
enum class PdbPlace { kBesideTheExe, kCurrentFolder, kSymbolPath };

struct PdbCase {
  const char* name;
  bool decoder;
  PdbPlace place;
};

void PrintTo(const PdbCase& c, std::ostream* os) { *os << c.name; }

// A severe failure of each program: the Encoder's dot time a word, the
// Decoder's input at an end before its layout answer.
struct Failure {
  const Program& program;
  std::string input;
  std::string before;  // on standard error before the report
  std::string report;
  int status;
};

Failure failure_of(bool decoder) {
  if (decoder) return {kDecoder, "", dialogue::layout_question(), kEndOfInput, 24};
  return {kEncoder, "abc\n", "",
          "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$", 59};
}

class PdbFound : public WindowsRelease, public ::testing::WithParamInterface<PdbCase> {};

TEST_P(PdbFound, ListingNamesEveryFrameOfOurs) {
  const PdbCase& c = GetParam();
  const Failure failure = failure_of(c.decoder);
  const std::string base = failure.program.image.substr(0, failure.program.image.size() - 4);
  const std::string programs_folder = std::string("programs ") + c.name;
  const std::string directory = std::string("work ") + c.name;
  const fs::path programs = fresh_folder(programs_folder);
  const fs::path work = fresh_folder(directory);
  fs::copy_file(unpacked() / failure.program.image, programs / failure.program.image);
  std::vector<std::string> environment;
  fs::path pdb_folder = programs;
  switch (c.place) {
    case PdbPlace::kBesideTheExe:
      break;
    case PdbPlace::kCurrentFolder:
      pdb_folder = work;
      break;
    case PdbPlace::kSymbolPath: {
      const std::string symbols = std::string("symbols ") + c.name;
      pdb_folder = fresh_folder(symbols);
      environment.push_back("_NT_SYMBOL_PATH=C:\\nowhere;C:\\" + symbols);
      break;
    }
  }
  fs::copy_file(unpacked() / (base + ".pdb"), pdb_folder / (base + ".pdb"));

  const RunResult r =
      run(programs_folder, failure.program.image, directory, failure.input, environment);
  EXPECT_EQ(r.exit_status, failure.status);
  expect_named(listing_after(r.err, failure.before, failure.report), failure.program);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PdbFound,
    ::testing::Values(PdbCase{"EncoderBesideTheExe", false, PdbPlace::kBesideTheExe},
                      PdbCase{"DecoderBesideTheExe", true, PdbPlace::kBesideTheExe},
                      PdbCase{"EncoderInTheCurrentFolder", false, PdbPlace::kCurrentFolder},
                      PdbCase{"DecoderInTheSymbolPath", true, PdbPlace::kSymbolPath}),
    [](const auto& p) { return std::string(p.param.name); });

// Without its PDB a program lists the same frames, unnamed, after the same
// report, and ends with the same status.
TEST_F(WindowsRelease, WithoutThePdbTheListingKeepsItsFramesUnnamed) {
  for (const bool decoder : {false, true}) {
    const Failure failure = failure_of(decoder);
    const std::string name = decoder ? "decoder" : "encoder";
    const fs::path programs = fresh_folder("without pdb " + name);
    fresh_folder("work without pdb " + name);
    fs::copy_file(unpacked() / failure.program.image, programs / failure.program.image);
    const RunResult bare = run("without pdb " + name, failure.program.image,
                               "work without pdb " + name, failure.input);
    const RunResult named =
        run(folder(), failure.program.image, "work without pdb " + name, failure.input);
    EXPECT_EQ(bare.exit_status, failure.status) << name;
    expect_unnamed(listing_after(bare.err, failure.before, failure.report),
                   listing_after(named.err, failure.before, failure.report), failure.program);
  }
}

}  // namespace
