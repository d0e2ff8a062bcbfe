// Component stack: the Vite + React shell, shadcn/ui on Radix, Lucide icons, Sonner toasts, Supabase and
// dense Tailwind classes that AI app builders share.
#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/builder_data.h"
#include "analysis/core/text_helpers.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

// Looks for the front-end stack that AI app builders share and appends one finding per recognised
// part to the evidence list in the context. Most checks search the page's HTML text or resource
// list for fixed substrings, while the shell and utility-class checks walk the parsed document
// with selectors. The closing check reads the same list back and adds a combined finding when
// enough starter parts are present, so it has to run after the others. Evidence ids tie the two
// halves together.
constexpr std::string_view kShadcnClasses[] = {
    "ring-offset-background",
    "focus-visible:ring-ring",
    "text-muted-foreground",
    "bg-primary text-primary-foreground",
    "hover:bg-accent hover:text-accent-foreground",
    "bg-card text-card-foreground",
    "border-input bg-background",
    "data-[state=",
};
// The marker is searched for in the resource list, where "css:" entries name custom properties;
// the finding's detail shows the shorter form below.
constexpr std::string_view kShadcnMarker = "css:--destructive-foreground";
constexpr std::string_view kShadcnMarkerHit = "--destructive-foreground";
// Hits beyond this many are still listed in the detail but add no weight.
constexpr std::size_t kShadcnMaxCountedHits = 5;

constexpr std::string_view kRadixNeedles[] = {"data-radix-", "id=\"radix-", "aria-controls=\"radix-"};

// Matched with starts_with, so an entry without a dash covers both forms: "border" accepts
// "border" and "border-input". A variant such as "hover:" accepts whatever follows it. Each entry
// must be non-empty and begin with an ASCII character, because its first byte indexes a 128-slot
// table.
constexpr std::string_view kUtilityPrefixes[] = {
    "flex",     "grid",      "items-",     "justify-",  "gap-",     "p-",        "px-",      "py-",
    "pt-",      "pb-",       "m-",         "mx-",       "my-",      "mt-",       "mb-",      "w-",
    "h-",       "min-",      "max-",       "text-",     "font-",    "bg-",       "border",   "rounded",
    "shadow",   "hover:",    "focus:",     "md:",       "lg:",      "sm:",       "xl:",      "dark:",
    "space-",   "leading-",  "tracking-",  "transition", "duration-", "opacity-", "z-",       "inset-",
    "top-",     "left-",     "right-",     "bottom-",   "overflow-", "ring-",
};
// An element is dense with this many utility classes; the page when a third of its styled elements are.
constexpr std::size_t kDenseUtilityClasses = 6;
// Below this count the dense share is not judged, since a few elements would decide it.
constexpr std::size_t kMinStyledElements = 20;

// The id must equal the one pushed by the matching check, or that part is never counted; the name
// is what the combined finding prints.
struct StarterMember {
  std::string_view id;
  std::string_view name;
};
constexpr StarterMember kStarterMembers[] = {
    {"shadcn", "shadcn/ui"}, {"radix", "Radix"}, {"lucide", "Lucide"}, {"sonner", "Sonner"}, {"vite_spa", "Vite + React"},
};
// Four of the five members are enough, so one missing part does not hide the kit.
constexpr std::size_t kStarterStackMinMembers = 4;

bool is_utility_class(std::string_view token) {
  // The prefixes by their first byte: a class list is read token by token over every styled element.
  static const auto kByFirstByte = [] {
    std::array<std::vector<std::string_view>, 128> table;
    for (std::string_view prefix : kUtilityPrefixes) table[static_cast<unsigned char>(prefix.front())].push_back(prefix);
    return table;
  }();
  // The empty test must come before front(), and a byte of 128 or more would index past the table.
  if (token.empty() || static_cast<unsigned char>(token.front()) >= 128) return false;
  for (std::string_view prefix : kByFirstByte[static_cast<unsigned char>(token.front())])
    if (token.starts_with(prefix)) return true;
  return false;
}

}  // namespace

void push_component_stack_evidence(const FamilyContext& ctx) {
  const PageFacts& f = ctx.facts;
  const html::Document& doc = f.document;
  // The id is stored as a view in the evidence item, so callers must pass text that outlives the
  // list, such as a literal; label and detail become owned strings.
  auto push = [&](std::string_view id, std::string_view label, std::string detail, int32_t weight) {
    push_evidence(ctx.list, id, EvidenceCategory::component_stack, std::string(label), std::move(detail), weight);
  };

  static const html::Selector kRoot = html::Selector::must("div#root, div#app");
  static const html::Selector kModule = html::Selector::must("script[type=module][src]");
  if (kRoot.select_first(doc) != html::kNoNode) {
    bool bundle = false;
    kModule.for_each_match(doc, [&](html::NodeId n) {
      std::string_view src = doc.attribute(n, "src").value_or("");
      bundle = contains(src, "/assets/index-") || contains(src, "/assets/index.");
      // Stops the walk at the first bundle; going on would let a later script overwrite the flag
      // with false.
      return !bundle;
    });
    if (bundle)
      push("vite_spa", base::ui_text("Vite + React single-page shell"), std::string(base::ui_text("<div id=\"root\"> with /assets/index-*.js module bundle")), 8);
  }

  std::vector<std::string_view> hits;
  for (std::string_view c : kShadcnClasses)
    if (contains(f.html_lc, c)) hits.push_back(c);
  if (contains(f.resources_lc, kShadcnMarker)) hits.push_back(kShadcnMarkerHit);
  // One hit alone is too common to count. Two hits weigh 6 + 2 * 2 = 10, and five or more reach
  // the cap of 6 + 2 * 5 = 16.
  if (hits.size() >= 2) {
    int32_t weight = 6 + 2 * static_cast<int32_t>(std::min(hits.size(), kShadcnMaxCountedHits));
    push("shadcn", base::ui_text("shadcn/ui component classes"), fmt::format("{}", fmt::join(hits, ", ")), weight);
  }

  for (std::string_view needle : kRadixNeedles) {
    if (contains(f.html_lc, needle)) {
      push("radix", base::ui_text("Radix UI primitives"), std::string(base::ui_text("radix-* ids or data-radix-* attributes")), 5);
      break;
    }
  }

  if (std::size_t n = count_occurrences(f.html_lc, "lucide lucide-"); n > 0)
    push("lucide", base::ui_text("Lucide icon set"), fmt::format("{} lucide icon(s)", n), 6);

  if (contains(f.html_lc, "data-sonner-toaster") || contains(f.html_lc, "notifications alt+t"))
    push("sonner", base::ui_text("Sonner toast container"), std::string(base::ui_text("data-sonner-toaster / \"Notifications alt+T\" region")), 6);

  // The detail is a fixed text (a key of the message tables) that names the same domain.
  static_assert(std::string_view("requests to *.supabase.co").ends_with(kSupabaseProjectDomain));
  const std::string supabase = fmt::format(".{}", kSupabaseProjectDomain);
  if (contains(f.html_lc, supabase) || contains(f.resources_lc, supabase))
    push("supabase", base::ui_text("Supabase backend"), std::string(base::ui_text("requests to *.supabase.co")), 3);

  static const html::Selector kClassed = html::Selector::must("[class]");
  std::size_t styled = 0, dense = 0;
  kClassed.for_each_match(doc, [&](html::NodeId n) {
    ++styled;
    std::size_t utilities = 0;
    const std::string_view classes = doc.attribute(n, "class").value_or("");
    // Counting ends at the sixth utility class, as further ones cannot change the result, or at
    // the empty piece that marks the end of the list.
    for (std::size_t at = 0; utilities < kDenseUtilityClasses;) {
      const std::string_view token = text::next_white_space_piece(classes, at);
      if (token.empty()) break;
      if (is_utility_class(token)) ++utilities;
    }
    if (utilities >= kDenseUtilityClasses) ++dense;
    return true;
  });
  // Integer form of "at least a third": with 20 styled elements, 7 dense ones pass (21 >= 20) and
  // 6 do not (18 < 20).
  if (styled >= kMinStyledElements && 3 * dense >= styled)
    push("tailwind_dense", base::ui_text("Utility-class soup (Tailwind)"),
         fmt::format("{} of {} styled elements carry 6+ utility classes", dense, styled), 5);

  std::vector<std::string_view> members;
  // Walks the member table rather than the list, so the names appear in table order whatever order
  // the findings were added in.
  for (const StarterMember& m : kStarterMembers)
    if (has_evidence(ctx.list, m.id)) members.push_back(m.name);
  if (members.size() >= kStarterStackMinMembers)
    push("ai_starter_stack", base::ui_text("The AI builder starter kit, together"), fmt::format("{}", fmt::join(members, " + ")), 6);
}

}  // namespace quorvel::analysis
