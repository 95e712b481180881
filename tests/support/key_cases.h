// The key decoder's table: what a terminal sends, and the PC keystroke
// words it decodes to. The decoder's test checks the words; a keyboard that
// sends keys on as they came is checked against the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using namespace std::string_literals;

struct key_case {
  const char* name;
  std::vector<std::string> feeds;         // one feed each, 1 ms apart
  std::vector<uint16_t> at_once;          // decoded before any timeout
  std::vector<uint16_t> at_timeout = {};  // added by expire() at the deadline
  uint8_t erase = 0x7F;
};

inline const key_case key_cases[] = {
    // Printable characters: every key row, unshifted and shifted.
    {"letters", {"azAZ qQ"}, {0x1E61, 0x2C7A, 0x1E41, 0x2C5A, 0x3920, 0x1071, 0x1051}},
    {"digit row",
     {"1!2@0)-_=+"},
     {0x0231, 0x0221, 0x0332, 0x0340, 0x0B30, 0x0B29, 0x0C2D, 0x0C5F, 0x0D3D, 0x0D2B}},
    {"punctuation",
     {"[{]}\\|;:'\"`~,<.>/?"},
     {0x1A5B, 0x1A7B, 0x1B5D, 0x1B7D, 0x2B5C, 0x2B7C, 0x273B, 0x273A, 0x2827, 0x2822, 0x2960,
      0x297E, 0x332C, 0x333C, 0x342E, 0x343E, 0x352F, 0x353F}},

    // Control characters.
    {"enter tab erase", {"\r\t\x7f"}, {0x1C0D, 0x0F09, 0x0E08}},
    {"ctrl letters", {"\x01\x08\x0a\x1a"}, {0x1E01, 0x2308, 0x240A, 0x2C1A}},
    {"ctrl symbols", {"\x1c\x1d\x1e\x1f"}, {0x2B1C, 0x1B1D, 0x071E, 0x0C1F}},
    {"ctrl space", {"\0"s}, {0x0300}},
    {"erase is ctrl-h", {"\x08\x7f"}, {0x0E08, 0x0E7F}, {}, 0x08},
    {"erase disabled", {"\x08\x7f"}, {0x2308, 0x0E7F}, {}, 0x00},
    {"high bytes", {"\x80\xe9\xff"}, {0x0080, 0x00E9, 0x00FF}},

    // Cursor and editing keys, in every form terminals send them.
    {"arrows csi", {"\033[A\033[B\033[C\033[D"}, {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"arrows ss3", {"\033OA\033OB\033OC\033OD"}, {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"home end letters", {"\033[H\033[F\033OH\033OF"}, {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"tilde keys",
     {"\033[1~\033[7~\033[4~\033[8~\033[2~\033[3~\033[5~\033[6~"},
     {0x4700, 0x4700, 0x4F00, 0x4F00, 0x5200, 0x5300, 0x4900, 0x5100}},
    {"f1-f4 ss3", {"\033OP\033OQ\033OR\033OS"}, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"f1-f10 tilde",
     {"\033[11~\033[12~\033[13~\033[14~\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~"},
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"f1-f5 linux console",
     {"\033[[A\033[[B\033[[C\033[[D\033[[E"},
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},

    // Modified keys the PC has, and ones it has not.
    {"ctrl cursor keys",
     {"\033[1;5D\033[1;5C\033[1;5H\033[1;5F\033[5;5~\033[6;5~\033[1;5~\033[4;5~"},
     {0x7300, 0x7400, 0x7700, 0x7500, 0x8400, 0x7600, 0x7700, 0x7500}},
    {"modified f-keys",
     {"\033[1;2P\033[21;2~\033[1;5Q\033[21;5~\033[1;3R\033[21;3~\033[1;2S"},
     {0x5400, 0x5D00, 0x5F00, 0x6700, 0x6A00, 0x7100, 0x5700}},
    {"shift tab", {"\033[Z"}, {0x0F00}},
    {"unmodified modifier", {"\033[1;1A\033[3;1~"}, {0x4800, 0x5300}},
    {"modified keys the pc lacks",
     {"\033[1;2A\033[1;5A\033[1;3D\033[3;5~\033[2;2~\033[1;6P\033[15;4~\033[1;9C\033[2;5D"},
     {}},

    // Alt with a key, and ESC before a byte that has no Alt form.
    {"alt letters", {"\033a\033A\033z\033P"}, {0x1E00, 0x1E00, 0x2C00, 0x1900}},
    {"alt digits", {"\0331\0339\0330\033-\033="}, {0x7800, 0x8000, 0x8100, 0x8200, 0x8300}},
    {"esc then other byte",
     {"\033\r\033,\033\xe9"},
     {0x011B, 0x1C0D, 0x011B, 0x332C, 0x011B, 0x00E9}},
    {"esc esc", {"\033\033"}, {0x011B}, {0x011B}},
    {"esc esc key", {"\033\033[A"}, {0x011B, 0x4800}},

    // Reports and sequences with no PC key: dropped whole, what follows is kept.
    {"x10 mouse", {"\033[M \x21\x21x"}, {0x2D78}},
    {"x10 mouse raw bytes look like keys", {"\033[M\033[A", "q"}, {0x1071}},
    {"sgr mouse", {"\033[<0;10;20M\033[<0;10;20mx"}, {0x2D78}},
    {"focus", {"\033[I\033[Ox"}, {0x2D78}},
    {"cursor position reports", {"\033[24;80R\033[1;1R\033[5Rx"}, {0x2D78}},
    {"f11 f12", {"\033[23~\033[24~x"}, {0x2D78}},
    {"bracketed paste", {"\033[200~a\033[A\r\033[201~"}, {0x1E61, 0x4800, 0x1C0D}},
    {"unknown csi", {"\033[?1;2c\033[1 q\033[1:2A\033[2A\033[9~\033[2Zx"}, {0x2D78}},
    {"unknown ss3", {"\033Ox\033O1;2Zx"}, {0x2D78}},
    {"linux console unknown", {"\033[[Zx"}, {0x2D78}},
    {"long sequence", {"\033[" + std::string(40, '0') + "3~x"}, {0x2D78}},
    {"long sequence split", {"\033[" + std::string(20, '0'), std::string(20, '0') + "1;5D"}, {}},

    // A byte that cannot be in a sequence ends it, and is decoded on its own.
    {"control aborts csi", {"\033[1\r\033[1;5\x7f"}, {0x1C0D, 0x0E08}},
    {"esc aborts csi", {"\033[1;\033[B"}, {0x5000}},
    {"control aborts linux console", {"\033[[\ta"}, {0x0F09, 0x1E61}},
    {"control after csi introducer", {"\033[\r\033O\t"}, {0x1A00, 0x1C0D, 0x1800, 0x0F09}},

    // Split across feeds.
    {"split after esc", {"\033", "[A"}, {0x4800}},
    {"split after introducer", {"\033[", "A", "\033O", "P"}, {0x4800, 0x3B00}},
    {"split in parameters", {"\033[1;", "5", "D"}, {0x7300}},
    {"split linux console", {"\033[", "[", "E"}, {0x3F00}},
    {"split mouse", {"\033[M", " ", "!!", "a"}, {0x1E61}},
    {"split alt", {"\033", "a"}, {0x1E00}},
    {"paste keeps order",
     {"ab\033[A", "cd\033", "OCe"},
     {0x1E61, 0x3062, 0x4800, 0x2E63, 0x2064, 0x4D00, 0x1265}},

    // At the timeout.
    {"lone esc", {"\033"}, {}, {0x011B}},
    {"key then esc", {"a\033"}, {0x1E61}, {0x011B}},
    {"alt bracket", {"\033["}, {}, {0x1A00}},
    {"alt o", {"\033O"}, {}, {0x1800}},
    {"incomplete csi", {"\033[1;5"}, {}},
    {"incomplete ss3", {"\033O1"}, {}},
    {"incomplete linux console", {"\033[["}, {}},
    {"incomplete mouse", {"\033[M !"}, {}},
};

}  // namespace test_support
