#include "pagetools/page_commands.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/ui_text.h"
#include "chrome/helpers.h"
#include "chrome/sensitive.h"
#include "pagetools/scripts.h"
#include "url/predicates.h"

namespace quorvel::pagetools {

void post_toast(PageHost& host, std::string_view text, std::string_view level) {
  host.post_to_chrome(chrome::post_toast(text, level));
}

namespace {

constexpr std::array<std::pair<std::string_view, PageCommand>, 11> kCommands = {{
    {"page.ruler", PageCommand::Ruler},
    {"page.mute", PageCommand::Mute},
    {"page.reader", PageCommand::Reader},
    {"page.fullscreen", PageCommand::Fullscreen},
    {"page.print", PageCommand::Print},
    {"page.devtools", PageCommand::Devtools},
    {"page.copy_url", PageCommand::CopyUrl},
    {"page.copy_markdown", PageCommand::CopyMarkdown},
    {"page.follow_links", PageCommand::FollowLinks},
    {"page.clean", PageCommand::Clean},
    {"page.restore", PageCommand::Restore},
}};

void toast(PageHost& host, const Notice& n) { post_toast(host, n.text, n.level); }

// The moment a result still belongs to: the same tab is active and shows the same address.
bool view_unchanged(PageHost& host, TabId tab, const std::string& url) {
  return host.active_tab() == tab && host.view_url(tab) == url;
}
bool stored_unchanged(PageHost& host, TabId tab, const std::string& url) {
  return host.active_tab() == tab && host.stored_url(tab) == url;
}

void open_ruler(PageHost& host, TabId tab) {
  if (!host.has_view(tab)) return;
  auto url = host.view_url(tab);
  if (!url) return;
  if (!url::is_http_url(*url) || chrome::is_sensitive_url(*url)) {
    post_toast(host, "Open a web page outside sign-in to use Page ruler.", chrome::kToastInfo);
    return;
  }
  host.run_script_for_result(tab, ruler_script({{"op", "open"}}), [&host, tab, url = *url](std::string result) {
    if (!view_unchanged(host, tab, url)) return;
    if (auto n = ruler_result_notice(result)) {
      toast(host, *n);
      return;
    }
    // The ruler reads its keys (Escape, the arrows) in the page: opened from the chrome's button, the
    // keyboard goes there with it.
    host.focus_page(tab);
  });
}

void toggle_reader(PageHost& host, TabId tab) {
  if (!host.has_view(tab)) return;
  auto url = host.stored_url(tab);
  if (!url) return;
  if (chrome::is_sensitive_url(*url)) {
    post_toast(host, "Reader mode isn't available on sign-in pages.", chrome::kToastInfo);
    return;
  }
  host.run_script_for_result(tab, reader_script(), [&host, tab, url = *url](std::string result) {
    if (!stored_unchanged(host, tab, url)) return;
    if (auto n = reader_result_notice(result)) toast(host, *n);
  });
}

void print_page(PageHost& host, TabId tab) {
  if (!host.stored_url(tab)) {
    post_toast(host, "Open a page to print it.", chrome::kToastInfo);
    return;
  }
  if (!host.has_view(tab)) return;
  if (auto st = host.print(tab); !st) {
    std::fprintf(stderr, "could not open the print dialog: %s\n", st.error().to_string().c_str());
    post_toast(host, "Couldn't open the print dialog.", chrome::kToastError);
  }
}

void toggle_mute(PageHost& host, TabId tab) {
  if (!host.has_view(tab)) return;
  auto muted = host.toggle_muted(tab);
  if (!muted) {
    std::fprintf(stderr, "could not change the tab's sound: %s\n", muted.error().to_string().c_str());
    return;
  }
  post_toast(host, *muted ? base::ui_text("Tab muted.") : base::ui_text("Tab sound on."), chrome::kToastInfo);
}

}  // namespace

std::optional<PageCommand> decode_page_command(const base::json& command) {
  if (!command.is_object()) return std::nullopt;
  auto it = command.find("cmd");
  if (it == command.end() || !it->is_string()) return std::nullopt;
  const auto& name = it->get_ref<const std::string&>();
  for (const auto& [n, c] : kCommands)
    if (n == name) return c;
  return std::nullopt;
}

void copy_page_link(PageHost& host, CopyMode mode) {
  auto tab = host.active_tab();
  if (!tab || !host.has_view(*tab)) return;
  auto url = host.stored_url(*tab);
  if (!url) return;
  std::string title = host.tab_title(*tab).value_or(*url);
  host.run_script_for_result(*tab, selection_script(),
                             [&host, tab = *tab, url = *url, title, mode](std::string result) {
                               std::string text = build_copy_text(mode, title, url, result);
                               if (!stored_unchanged(host, tab, url)) return;
                               if (host.write_clipboard(text))
                                 post_toast(host, "Copied with source link.", chrome::kToastInfo);
                               else
                                 post_toast(host, "Couldn't copy this page.", chrome::kToastError);
                             });
}

void run_page_cleanup(PageHost& host, bool restore) {
  auto tab = host.active_tab();
  if (!tab || !host.has_view(*tab)) return;
  auto url = host.view_url(*tab);
  if (!url) return;
  if (!url::is_http_url(*url)) {
    post_toast(host, "Open a page to clean it up.", chrome::kToastInfo);
    return;
  }
  if (chrome::is_sensitive_url(*url)) {
    post_toast(host, "Page cleanup isn't available on sign-in pages.", chrome::kToastInfo);
    return;
  }
  host.run_script_for_result(*tab, cleanup_script(restore), [&host, tab = *tab, url = *url, restore](std::string result) {
    if (!view_unchanged(host, tab, url)) return;
    toast(host, cleanup_result_notice(result, restore));
  });
}

bool handle_page_command(PageHost& host, const base::json& command) {
  auto cmd = decode_page_command(command);
  if (!cmd) return false;
  if (*cmd == PageCommand::Fullscreen) {
    host.toggle_fullscreen();
    return true;
  }
  if (*cmd == PageCommand::Devtools && !host.developer_tools_enabled()) {
    post_toast(host, "Turn on Developer tools in Settings first.", chrome::kToastInfo);
    return true;
  }
  auto tab = host.active_tab();
  if (!tab) return true;
  switch (*cmd) {
    case PageCommand::Ruler: open_ruler(host, *tab); break;
    case PageCommand::Mute: toggle_mute(host, *tab); break;
    case PageCommand::Reader: toggle_reader(host, *tab); break;
    case PageCommand::Print: print_page(host, *tab); break;
    case PageCommand::Devtools:
      if (host.has_view(*tab)) (void)host.toggle_devtools(*tab);
      break;
    case PageCommand::CopyUrl: copy_page_link(host, CopyMode::Link); break;
    case PageCommand::CopyMarkdown: copy_page_link(host, CopyMode::Markdown); break;
    case PageCommand::FollowLinks:
      // The hints read the typed letters in the page, wherever the keyboard was when they were asked for.
      if (host.has_view(*tab) && host.run_script(*tab, link_hints_script())) host.focus_page(*tab);
      break;
    case PageCommand::Clean: run_page_cleanup(host, false); break;
    case PageCommand::Restore: run_page_cleanup(host, true); break;
    case PageCommand::Fullscreen: break;
  }
  return true;
}

}  // namespace quorvel::pagetools
