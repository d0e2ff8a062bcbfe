// The local terminal's screen beside VTE's: the same bytes, cut into the same chunks, go to the chrome's
// xterm.js pane (through the chrome's own message path, as the core's output arrives) and to a VteTerminal
// in this process; both screens must then hold the same characters, colours and line wraps, cell by cell.
#include <gtk/gtk.h>
#include <vte/vte.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "base/base64.h"
#include "shell/e2e/browser_support.h"

namespace quorvel::shell::test {
namespace {

constexpr int kRows = 24, kCols = 80;

// The colours both screens are read with: VTE is given them, and xterm's palette indices are looked up in
// them. Beyond the 16 named colours both use xterm's 6x6x6 cube and grey ramp.
constexpr uint32_t kForeground = 0xd0d0d0, kBackground = 0x101015;
constexpr std::array<uint32_t, 16> kPalette = {0x000000, 0xcd3131, 0x0dbc79, 0xe5e510, 0x2472c8, 0xbc3fbc, 0x11a8cd, 0xe5e5e5,
                                               0x666666, 0xf14c4c, 0x23d18b, 0xf5f543, 0x3b8eea, 0xd670d6, 0x29b8db, 0xffffff};

uint32_t palette_colour(int index) {
  if (index < 16) return kPalette[static_cast<std::size_t>(index)];
  if (index < 232) {
    int i = index - 16;
    auto level = [](int v) { return static_cast<uint32_t>(v == 0 ? 0 : 55 + 40 * v); };
    return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
  }
  uint32_t grey = static_cast<uint32_t>(8 + 10 * (index - 232));
  return grey << 16 | grey << 8 | grey;
}

// One screen row as both sides are compared: its text (blank cells as spaces, trailing blanks cut), whether
// it continues the row above, and every cell that is not blank on the default background, with its colours.
struct Row {
  std::string text;
  bool wrapped = false;
  std::string cells;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << (r.wrapped ? "~" : " ") << "[" << r.text << "] " << r.cells;
}

// VTE tells a cell's own colours, before reverse video, so xterm's are read the same way.
struct Cell {
  std::string text;  // empty or " " for a blank cell
  uint32_t fg = kForeground, bg = kBackground;
  bool underline = false;
};

// A cell's text as it shows: VTE keeps the zero-width joiner and space with the cell before them, and a tab
// in the cell it starts at, for copying; xterm keeps neither. Both leave the same columns for them.
std::string shown(std::string text) {
  for (std::string_view invisible : {"\xe2\x80\x8b", "\xe2\x80\x8d"})
    for (auto at = text.find(invisible); at != std::string::npos; at = text.find(invisible)) text.erase(at, invisible.size());
  return text == "\t" ? std::string() : text;
}

std::vector<Row> rows_of(const std::vector<std::vector<Cell>>& grid, const std::vector<bool>& wrapped) {
  std::vector<Row> out;
  for (std::size_t y = 0; y < grid.size(); ++y) {
    Row row;
    row.wrapped = wrapped[y];
    for (std::size_t x = 0; x < grid[y].size(); ++x) {
      const Cell& c = grid[y][x];
      std::string text = shown(c.text);
      bool blank = text.empty() || text == " ";
      row.text += blank ? std::string(" ") : text;
      if (blank && c.bg == kBackground) continue;
      row.cells += fmt::format("{}:'{}' {:06x}/{:06x}{} ", x, blank ? "" : text, blank ? 0u : c.fg, c.bg, c.underline ? " u" : "");
    }
    while (!row.text.empty() && row.text.back() == ' ') row.text.pop_back();
    out.push_back(std::move(row));
  }
  return out;
}

// A VteTerminal in a window of this process's display, fed bytes as a child's output would be.
class VteScreen {
 public:
  VteScreen() {
    window_ = gtk_window_new();
    terminal_ = VTE_TERMINAL(vte_terminal_new());
    vte_terminal_set_size(terminal_, kCols, kRows);
    vte_terminal_set_bold_is_bright(terminal_, FALSE);
    GdkRGBA fg = rgba(kForeground), bg = rgba(kBackground);
    std::array<GdkRGBA, 16> palette;
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = rgba(kPalette[i]);
    vte_terminal_set_colors(terminal_, &fg, &bg, palette.data(), palette.size());
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(terminal_));
    g_signal_connect(terminal_, "commit", G_CALLBACK(+[](VteTerminal*, char*, guint, gpointer self) {
                       static_cast<VteScreen*>(self)->answered_ = true;
                     }), this);
    gtk_window_present(GTK_WINDOW(window_));
  }
  ~VteScreen() { gtk_window_destroy(GTK_WINDOW(window_)); }

  // Feeds the chunks one by one, then asks for the cursor's place: VTE answers once it has parsed
  // everything before the question, so the screen is complete when the answer comes.
  void feed(const std::vector<std::string>& chunks) {
    for (const auto& c : chunks) vte_terminal_feed(terminal_, c.data(), static_cast<gssize>(c.size()));
    answered_ = false;
    vte_terminal_feed(terminal_, "\x1b[6n", -1);
    while (!answered_) g_main_context_iteration(nullptr, TRUE);
  }

  std::vector<Row> rows() {
    // The per-character attributes are the one way VTE 0.70 tells the colours of its cells.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GArray* attributes = g_array_new(FALSE, TRUE, sizeof(VteCharAttributes));
    char* text = vte_terminal_get_text(terminal_, nullptr, nullptr, attributes);
    std::size_t length = std::strlen(text);
    long top = length > 0 ? g_array_index(attributes, VteCharAttributes, 0).row : 0;
    std::vector<std::vector<Cell>> grid(kRows, std::vector<Cell>(kCols));
    std::vector<bool> ends(kRows, false);  // a row that ends with a newline of its own
    for (std::size_t i = 0; i < length && i < attributes->len; ++i) {
      const VteCharAttributes& a = g_array_index(attributes, VteCharAttributes, i);
      long y = a.row - top;
      if (y < 0 || y >= kRows) continue;
      if (text[i] == '\n') {
        ends[static_cast<std::size_t>(y)] = true;
        continue;
      }
      if (a.column < 0 || a.column >= kCols) continue;
      Cell& c = grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(a.column)];
      c.text += text[i];  // a character's bytes, and any combining marks after it, share its cell
      c.fg = rgb(a.fore);
      c.bg = rgb(a.back);
      c.underline = a.underline;
    }
    g_free(text);
    g_array_free(attributes, TRUE);
    // The top row continues the one above it, in the scrollback, when that one is written and has no newline
    // of its own (a row cleared by a reset is empty).
    bool top_continues = false;
    if (top > 0) {
      char* above = vte_terminal_get_text_range(terminal_, top - 1, 0, top - 1, kCols - 1, nullptr, nullptr, nullptr);
      top_continues = above && above[0] != '\0' && !std::string_view(above).ends_with('\n');
      g_free(above);
    }
#pragma GCC diagnostic pop
    std::vector<bool> wrapped(kRows, false);
    wrapped[0] = top_continues;
    for (int y = 1; y < kRows; ++y) wrapped[static_cast<std::size_t>(y)] = !ends[static_cast<std::size_t>(y - 1)];
    return rows_of(grid, wrapped);
  }

 private:
  static GdkRGBA rgba(uint32_t c) {
    return {((c >> 16) & 0xff) / 255.0f, ((c >> 8) & 0xff) / 255.0f, (c & 0xff) / 255.0f, 1.0f};
  }
  static uint32_t rgb(const PangoColor& c) {
    return static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 | (c.blue >> 8);
  }

  GtkWidget* window_ = nullptr;
  VteTerminal* terminal_ = nullptr;
  bool answered_ = false;
};

// The chrome's pane: every chunk is delivered as the core's "terminal.output" message, through the chrome's
// receive, and the pane's xterm.js parses it; its screen is read once xterm has parsed the last one.
std::vector<Row> xterm_rows(Browser& b, const std::vector<std::string>& chunks, int round) {
  base::json data = base::json::array();
  for (const auto& c : chunks)
    data.push_back(base::base64_encode({reinterpret_cast<const uint8_t*>(c.data()), c.size()}));
  EXPECT_EQ(b.eval("(() => { const t = Quorvel.terminal.term(); window.quorvelParsed = 0; " + data.dump() +
                   ".forEach(d => window.quorvel.receive({type: 'terminal.output', data: d})); "
                   "t.write('', () => { window.quorvelParsed = " + std::to_string(round) + "; }); return 1; })()"),
            "1");
  EXPECT_TRUE(eventually([&] { return b.eval("window.quorvelParsed") == std::to_string(round); }));
  auto screen = b.eval_json(
      "(() => { const t = Quorvel.terminal.term(), buf = t.buffer.active, cell = buf.getNullCell(), rows = []; "
      "const colour = (kind, value) => kind ? [kind, value] : ['d', 0]; "
      "for (let y = buf.viewportY; y < buf.viewportY + t.rows; y++) { const line = buf.getLine(y), cells = []; "
      "for (let x = 0; x < t.cols; x++) { const c = line.getCell(x, cell); if (c.getWidth() === 0) continue; "
      "cells.push([x, c.getChars(), c.isFgRGB() ? 'r' : c.isFgPalette() ? 'p' : 'd', c.getFgColor(), "
      "c.isBgRGB() ? 'r' : c.isBgPalette() ? 'p' : 'd', c.getBgColor(), c.isUnderline() ? 1 : 0]); } "
      "rows.push({wrapped: line.isWrapped, cells}); } return JSON.stringify(rows); })()");
  std::vector<std::vector<Cell>> grid(kRows, std::vector<Cell>(kCols));
  std::vector<bool> wrapped(kRows, false);
  if (!screen.is_array() || screen.size() != kRows) {
    ADD_FAILURE() << screen.dump();
    return {};
  }
  auto resolve = [](const std::string& kind, uint32_t value, uint32_t fallback) {
    return kind == "r" ? value : kind == "p" ? palette_colour(static_cast<int>(value)) : fallback;
  };
  for (std::size_t y = 0; y < kRows; ++y) {
    wrapped[y] = screen[y]["wrapped"].get<bool>();
    for (const auto& c : screen[y]["cells"]) {
      Cell& cell = grid[y][c[0].get<std::size_t>()];
      cell.text = c[1].get<std::string>();
      cell.fg = resolve(c[2].get<std::string>(), c[3].get<uint32_t>(), kForeground);
      cell.bg = resolve(c[4].get<std::string>(), c[5].get<uint32_t>(), kBackground);
      cell.underline = c[6].get<int>() == 1;
    }
  }
  return rows_of(grid, wrapped);
}

// Cuts `bytes` into chunks whose sizes repeat `sizes`, so that chunk ends fall inside characters and inside
// escape sequences.
std::vector<std::string> cut(const std::string& bytes, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> out;
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    std::size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
    out.push_back(bytes.substr(at, n));
    at += n;
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct ScreenCase {
  const char* name;
  std::string bytes;
  std::vector<std::size_t> chunk_sizes;
};

TEST(TerminalBesideVte, TheSameBytesGiveTheSameScreen) {
  ASSERT_TRUE(gtk_init_check()) << "needs a display";
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  // The pane as the core's start shows it (once the browser has handed over xterm.js), at the size VTE is
  // given.
  b.eval("window.quorvel.receive({type: 'terminal.started', folder: '/tmp'}), 1");
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.terminal.term() !== null") == "true"; }));
  ASSERT_EQ(b.eval("(() => { Quorvel.terminal.term().resize(" + std::to_string(kCols) + ", " + std::to_string(kRows) +
                   "); return 1; })()"),
            "1");
  ASSERT_EQ(b.eval("Quorvel.terminal.term().rows + 'x' + Quorvel.terminal.term().cols"), "\"24x80\"");

  const std::string reset = "\x1b" "c";
  const std::vector<ScreenCase> cases = {
      {"characters split across chunks, one byte a chunk",
       reset + "caf\xc3\xa9 \xe2\x82\xac 5 \xf0\x9f\x98\x80 na\xc3\xafve e\xcc\x81t\xc3\xa9 \xce\xb1\xce\xb2\xce\xb3 \xd0\xb6\r\n"
               "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x86\x92 \xc2\xa9\r\n",
       {1}},
      {"characters split across chunks, odd sizes",
       reset + repeat("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x", 12) + "\r\n" + repeat("\xe6\x97\xa5\xe6\x9c\xac ", 9) + "\r\n",
       {2, 3, 5, 7}},
      {"wide characters, at the right edge too",
       reset + "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xea\xb0\x80\xeb\x82\x98 \xef\xbc\xa1\xef\xbc\xa2 \xf0\x9f\x98\x80\xf0\x9f\x8e\x89|\r\n" +
               std::string(79, '-') + "\xe6\x97\xa5|\r\n" + std::string(78, '-') + "\xe6\x97\xa5\xe6\x9c\xac|\r\n" +
               repeat("\xe4\xb8\xad", 45) + "\r\n",
       {4, 1, 6}},
      {"colours: named, bright, 256, true colour, background, inverse, underline, erased",
       reset + "\x1b[31mred\x1b[0m \x1b[1;32mbold green\x1b[0m \x1b[94mbright blue\x1b[39m plain\r\n"
               "\x1b[38;5;202m202\x1b[38;5;46m46\x1b[38;5;240m240\x1b[48;5;17m on 17\x1b[0m\r\n"
               "\x1b[38;2;10;200;30mtrue\x1b[48;2;250;240;5m colour\x1b[0m \x1b[7minverse\x1b[27m \x1b[4munder\x1b[24m\r\n"
               "\x1b[44m\x1b[Kblue to the end\x1b[0m\x1b[80G|\r\n\x1b[41m   \x1b[0m three red spaces\r\n"
               "\x1b[35;47mmagenta on white\x1b[m after\r\n",
       {3, 8, 1}},
      {"emoji sequences, joiners, controls and tabs",
       reset + "a\xe2\x9d\xa4\xef\xb8\x8f|b \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9|c \xf0\x9f\x87\xab\xf0\x9f\x87\xb7|d \xe2\x98\x80|"
               "e \xc2\xad|f \xe2\x80\x8b|g \xef\xbf\xbd|h \xe1\x84\x80\xe1\x85\xa1|i \xd9\x85\xd8\xb1|j\t|k \x07\x08X|\r\n",
       {1}},
      {"wrapped lines and a scrolled screen",
       reset + repeat("0123456789", 20) + "\r\n" + std::string(80, '=') + "\r\nafter exactly eighty\r\n" + std::string(81, '+') +
               "\r\n" + [] {
                 std::string lines;
                 for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 5), '.') + "\r\n";
                 return lines;
               }() + "prompt$ ",
       {13, 64, 5}},
  };

  VteScreen vte;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = cut(c.bytes, c.chunk_sizes);
    vte.feed(chunks);
    auto expected = vte.rows();
    auto ours = xterm_rows(b, chunks, ++round);
    ASSERT_EQ(ours.size(), expected.size());
    for (std::size_t y = 0; y < expected.size(); ++y) EXPECT_EQ(ours[y], expected[y]) << "row " << y;
  }

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
