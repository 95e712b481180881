// The --help text, the manual page and the command-key table tell the same
// story; --version and --list say what they should.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace {

// What the built program prints for `args`, and how it ended.
std::string run_serterm(const std::string& args, int& status) {
  std::string command = std::string("'") + SERTERM_BINARY + "' " + args + " </dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return "";
  }
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  status = pclose(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The console's break key, served by the machine rather than the program,
// and its menu key, served by the console.
constexpr const char* break_key = "Ctrl+]";
constexpr const char* menu_key = "Ctrl+T";

bool is_binding(const std::string& name) {
  for (const key_binding& b : key_bindings) {
    if (name == b.name) return true;
  }
  return name == break_key || name == menu_key;
}

// The keys the help's "Keys:" block names: each key line is two spaces, the
// key, and two or more spaces before what it does; deeper-indented lines
// continue the one before.
std::vector<std::string> help_keys(const std::string& help) {
  std::vector<std::string> keys;
  std::vector<std::string> lines = lines_of(help);
  auto it = std::find(lines.begin(), lines.end(), "Keys:");
  if (it == lines.end()) return keys;
  for (++it; it != lines.end() && it->compare(0, 2, "  ") == 0; ++it) {
    if (it->size() < 3 || (*it)[2] == ' ') continue;
    size_t end = it->find("  ", 2);
    keys.push_back(it->substr(2, end == std::string::npos ? std::string::npos : end - 2));
  }
  return keys;
}

// The tags of the list in the manual's KEYS section, before any subsection.
std::vector<std::string> manual_keys(const std::string& page) {
  std::vector<std::string> keys;
  std::vector<std::string> lines = lines_of(page);
  auto it = std::find(lines.begin(), lines.end(), ".SH KEYS");
  if (it == lines.end()) return keys;
  for (++it; it != lines.end() && it->rfind(".SH", 0) != 0 && it->rfind(".SS", 0) != 0; ++it) {
    if (*it != ".TP" || std::next(it) == lines.end()) continue;
    std::string tag = *std::next(it);
    if (tag.rfind(".B ", 0) == 0 || tag.rfind(".I ", 0) == 0) tag.erase(0, 3);
    tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
    keys.push_back(tag);
  }
  return keys;
}

std::string source_file(const std::string& name) {
  std::ifstream in(SERTERM_SOURCE_DIR "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string manual_page() {
  return source_file("doc/serterm.1");
}

// The options named in `text`: -x and --word, each after a space, a bracket,
// a bar or a comma (so not the dash inside "file-name").
std::set<std::string> options_in(const std::string& text) {
  static const std::regex option(R"((^|[\s\[|,])(--[a-z][a-z-]*|-[A-Za-z])\b)");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    found.insert((*it)[2]);
  }
  return found;
}

// The options of the manual's OPTIONS section: its list's tags, with roff's \- as -.
std::set<std::string> manual_options(const std::string& page) {
  std::string tags;
  std::vector<std::string> lines = lines_of(page);
  auto it = std::find(lines.begin(), lines.end(), ".SH OPTIONS");
  for (; it != lines.end() && std::next(it) != lines.end(); ++it) {
    if (std::next(it)->rfind(".SH", 0) == 0) break;
    if (*it == ".TP") tags += *std::next(it) + "\n";
  }
  tags = std::regex_replace(tags, std::regex(R"(\\-)"), "-");
  return options_in(tags);
}

// The options the bash completion offers: its `options='...'` word list.
std::set<std::string> completion_options() {
  std::string script = source_file("completion/serterm.bash");
  std::smatch m;
  if (!std::regex_search(script, m, std::regex(R"(options='([^']*)')"))) return {};
  return options_in(m[1]);
}

TEST(help, names_every_command_key_and_no_other) {
  int status;
  std::string help = run_serterm("--help", status);
  ASSERT_EQ(status, 0) << help;
  std::vector<std::string> keys = help_keys(help);
  for (const key_binding& b : key_bindings) EXPECT_TRUE(contains(keys, b.name)) << b.name;
  for (const std::string& key : keys) {
    EXPECT_TRUE(is_binding(key) || key == "other keys") << "not a command key: " << key;
  }
  EXPECT_TRUE(contains(keys, "other keys"));
  EXPECT_TRUE(contains(keys, break_key));
  EXPECT_TRUE(contains(keys, menu_key));
}

TEST(help, manual_and_completion_name_the_same_options) {
  int status;
  std::set<std::string> help = options_in(run_serterm("--help", status));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(help.count("--list") && help.count("-l"));
  EXPECT_EQ(help, manual_options(manual_page()));
  std::set<std::string> completion = completion_options();
  for (const std::string& option : help) EXPECT_TRUE(completion.count(option)) << option;
}

TEST(list_option, shows_ports_or_says_where_to_look) {
  int status;
  std::string shown = run_serterm("--list 2>&1", status);
  int short_status;
  EXPECT_EQ(run_serterm("-l 2>&1", short_status), shown);
  EXPECT_EQ(short_status, status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 1) {
    EXPECT_EQ(shown.rfind("serterm: no serial port found in /sys/class/tty: ", 0), 0u) << shown;
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(shown.empty());
    for (const std::string& line : lines_of(shown))
      EXPECT_EQ(line.rfind("/dev/tty", 0), 0u) << line;
  }
}

TEST(version_option, is_the_project_version) {
  int status;
  EXPECT_EQ(run_serterm("--version", status), "serterm " SERTERM_VERSION "\n");
  EXPECT_EQ(status, 0);
}

TEST(manual, keys_section_names_every_command_key_and_no_other) {
  std::vector<std::string> keys = manual_keys(manual_page());
  for (const key_binding& b : key_bindings) EXPECT_TRUE(contains(keys, b.name)) << b.name;
  // Ctrl+] is the console's break request, which the platform serves, not the program.
  for (const std::string& key : keys) {
    EXPECT_TRUE(is_binding(key) || key == "Ctrl+]" || key == "Any other key")
        << "not a command key: " << key;
  }
  EXPECT_TRUE(contains(keys, "Ctrl+]"));
  EXPECT_TRUE(contains(keys, "Any other key"));
  EXPECT_TRUE(contains(keys, break_key));
}

// Every option the program takes is in the help and the manual's OPTIONS.
TEST(help, and_manual_name_every_option) {
  int status;
  std::string help = run_serterm("--help", status);
  std::string page = manual_page();
  size_t options = page.find(".SH OPTIONS"), keys = page.find(".SH KEYS");
  ASSERT_LT(options, keys);
  std::string section = page.substr(options, keys - options);
  const struct {
    std::string in_help, in_manual;
  } names[] = {
      {"-b, --baud RATE", ".BR \\-b \", \" \\-\\-baud \" \\fIRATE\\fP\""},
      {"--quiet-time MS", ".BI \\-\\-quiet\\-time \" MS\""},
      {"serterm -b 115200 /dev/ttyUSB0", "serterm \\-b 115200 /dev/ttyUSB0"},
      {"serterm --quiet-time 5 /dev/ttyUSB0", "serterm \\-\\-quiet\\-time 5 /dev/ttyUSB0"},
  };
  for (const auto& n : names) {
    EXPECT_NE(help.find(n.in_help), std::string::npos) << n.in_help;
    EXPECT_NE(section.find(n.in_manual), std::string::npos) << n.in_manual;
  }
}

TEST(manual, is_for_this_version) {
  std::vector<std::string> lines = lines_of(manual_page());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(".TH SERTERM 1 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"serterm " SERTERM_VERSION "\""), std::string::npos) << lines[0];
}

}  // namespace
