// The builder marks that real published pages carry: each case is the smallest page with the mark, and a
// hand-made page of the same stack that must stay silent.
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "family_case.h"

namespace quorvel::analysis::testing {
namespace {

// The ordinary body that many cases are set in: an empty mount point and one bundled module
// script. It has to stay free of builder marks, because the hand-made pages at the end are built
// from it too. Its details matter to the import-map rows. The script counts as a built bundle
// there, and one silent row swaps in /assets/main-a1.js to test another name. Rows that need a map
// with no module script cannot use this shell, since it brings one; they write the empty root div
// themselves.
const std::string kViteShell = "<div id=\"root\"></div><script type=\"module\" src=\"/assets/index-a1.js\"></script>";

// A web-font stylesheet asking for `families` ('&'-joined "family=" pairs are built from them).
std::string font_link(std::initializer_list<const char*> families) {
  // The query string starts empty, and the loop and the return line below complete it. With no
  // families at all the result would still be a well-formed stylesheet link that asks for
  // display=swap and no font.
  std::string href = "https://fonts.googleapis.com/css2?";
  // Names are pasted in as they are, so callers must write spaces as "+", as in "DM+Sans". Each
  // pair ends with "&", which joins it to the next one; DM+Sans followed by Inter gives
  // family=DM+Sans:wght@400;700&family=Inter:wght@400;700&. The order of the list is kept, and the
  // font-bundle rows depend on that: the 25 template families fire, while 13 families that start
  // with Inter stay silent. The explicit std::string is needed because two C strings cannot be
  // added.
  for (const char* f : families) href += std::string("family=") + f + ":wght@400;700&";
  // The "&" left by the last family now separates it from display=swap, so no trailing separator
  // has to be trimmed. The ampersands go into the attribute unescaped. In the evidence for the
  // full bundle the names come back in lower case, the first three joined by bars and followed by
  // the number of families: architects+daughter|dm+sans|fira+code (25). Those three families
  // alone, in the same order, must not fire.
  return "<link href=\"" + href + "display=swap\" rel=\"stylesheet\">";
}

// The family list of Replit's web template, as its index.html asks for it.
const std::string kReplitFonts =
    font_link({"Architects+Daughter", "DM+Sans", "Fira+Code", "Geist+Mono", "Geist", "IBM+Plex+Mono", "IBM+Plex+Sans",
               "Inter", "JetBrains+Mono", "Libre+Baskerville", "Lora", "Merriweather", "Montserrat", "Open+Sans",
               "Outfit", "Oxanium", "Playfair+Display", "Plus+Jakarta+Sans", "Poppins", "Roboto+Mono", "Roboto",
               "Source+Code+Pro", "Source+Serif+4", "Space+Grotesk", "Space+Mono"});

// Sets the address to an empty string explicitly, for pages whose location is unknown. The
// declared_builder_host rows turn on this: a canonical link to notes.lovable.app fires with 45
// when there is no address, but the same link stays silent once the page has an address of its
// own. Shared hosting such as netlify.app stays silent even without an address, since it points to
// no builder. The string is taken by value and moved, so the markup built by doc() is not copied
// again.
Page no_address(std::string html) { return Page{std::move(html), ""}; }

// Many of these marks depend on where they stand and not just on their text, and the silent rows
// hold that line. A template script or a global inside pre is a quotation. A template comment's
// words count in an HTML comment but not in a paragraph. A logo in the page's own header says who
// serves the site, while the same kind of picture in an article's header is only its subject.
// Three pictures from a builder's server fire on a bare page, but not inside an article. A new
// rule needs both sides of such a pair.
class BuilderMarks : public ::testing::TestWithParam<FamilyCase> {};
// Where a row gives evidence text, it fixes how the report words it. Counted marks end in a
// multiplier, such as "[data-component-end-line]" x2 for a main and an h1 that carry the
// attribute. Theme properties come in a fixed order: the style element defines --input-background
// first, yet the evidence starts with --switch-background, just as it does for the computed style.
// Marks found through the resource list use entries that start with js: or css: in place of an
// address, and the evidence drops that prefix.
TEST_P(BuilderMarks, FiresOnlyWhereItShould) { check_case(GetParam()); }

// The import-map rows keep three items apart. The entry item needs a map with a template entry
// like ./index.tsx, or with an empty mount point and no module script at all. The ranges item
// needs one caret range for both a package and its slash form, as with react and react/ at
// ^19.2.4, and stays silent if an inline module uses the map. The package item fires beside a
// built bundle when such ranges are there too, but not for a pinned SDK beside a bundle alone.
// Trailing commas are tolerated; an unclosed map or 5000 nested brackets yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderMarks,
    ::testing::Values(
        // Import maps: their modules are loaded files.
        FamilyCase{"import map module on AI Studio's CDN",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://aistudiocdn.com/react@^19\"}}"
                        "</script>",
                        kViteShell)},
                   "aistudiocdn.com", true, 45, std::nullopt, "Google AI Studio"},
        FamilyCase{"import map scope on AI Studio's CDN",
                   {doc("<script type=\"IMPORTMAP\">{\"scopes\":{\"/x/\":{\"a\":\"https://aistudiocdn.com/a@1\"}}}"
                        "</script>",
                        "")},
                   "aistudiocdn.com", true},
        FamilyCase{"AI Studio template package in an import map",
                   {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.sh/@google/genai@^1.3\","
                        "\"react\":\"https://esm.sh/react@18\"}}</script>",
                        "<div id=\"root\"></div><script type=\"module\" src=\"/index.tsx\"></script>")},
                   "builder_importmap_package", true, 35, std::nullopt, "Google AI Studio"},
        FamilyCase{"AI Studio's TypeScript entry beside an import map",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@18\"}}</script>",
                        "<div id=\"root\"></div><script type=\"module\" src=\"./index.tsx\"></script>")},
                   "builder_importmap_entry", true, 35, "<script type=\"module\" src=\"./index.tsx\">",
                   "Google AI Studio"},
        FamilyCase{"a Vite project's TypeScript entry, no import map",
                   {doc("", "<div id=\"root\"></div><script type=\"module\" src=\"/src/main.tsx\"></script>")},
                   "builder_importmap_entry", false},
        FamilyCase{"an import map and a JavaScript entry",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@18\"}}</script>",
                        "<script type=\"module\" src=\"/main.js\"></script>")},
                   "builder_importmap_entry", false},
        FamilyCase{"AI Studio export whose preview adds the entry",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@19\"}}</script>",
                        "<div id=\"root\"></div>")},
                   "builder_importmap_entry", true, 35, "an import map and no module script", "Google AI Studio"},
        FamilyCase{"an import map used by an inline module",
                   {doc("<script type=\"importmap\">{\"imports\":{\"three\":\"https://unpkg.com/three@0.160.0/"
                        "build/three.module.js\"}}</script>",
                        "<div id=\"root\"></div><script type=\"module\">import * as THREE from 'three';</script>")},
                   "builder_importmap_entry", false},
        FamilyCase{"an import map and a mount point that holds the page",
                   {doc("<script type=\"importmap\">{\"imports\":{\"vue\":\"https://esm.sh/vue@3\"}}</script>",
                        "<div id=\"root\"><h1>Guide</h1></div>")},
                   "builder_importmap_entry", false},
        FamilyCase{"AI Studio's caret ranges for a package and its prefix",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react/\":\"https://esm.sh/react@^19.2.4/\","
                        "\"react\":\"https://esm.sh/react@^19.2.4\"}}</script>",
                        "<div id=\"root\"></div><script type=\"module\" src=\"./index.tsx\"></script>")},
                   "builder_importmap_ranges", true, 35,
                   "\"react\" and \"react/\" mapped to https://esm.sh/react@^19.2.4", "Google AI Studio"},
        // Built for publishing, the same app keeps its map and loads a bundle instead of the template's entry.
        FamilyCase{"AI Studio's package beside the built bundle and the template's ranges",
                   {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.sh/@google/genai@^1.3\","
                        "\"react/\":\"https://esm.sh/react@^19.2.4/\",\"react\":\"https://esm.sh/react@^19.2.4\"}}</script>",
                        kViteShell)},
                   "builder_importmap_package", true, 35, std::nullopt, "Google AI Studio"},
        // A hand-made Vite app that maps the Gemini SDK for the browser loads its own bundle beside the map.
        FamilyCase{"the Gemini SDK mapped beside a Vite bundle alone",
                   {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.sh/@google/genai@1.3.0\"}}"
                        "</script>",
                        kViteShell)},
                   "builder_importmap_package", false},
        FamilyCase{"AI Studio's caret ranges beside the built bundle",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react/\":\"https://esm.sh/react@^19.2.4/\","
                        "\"react\":\"https://esm.sh/react@^19.2.4\"}}</script>",
                        kViteShell)},
                   "builder_importmap_ranges", true, 35,
                   "\"react\" and \"react/\" mapped to https://esm.sh/react@^19.2.4", "Google AI Studio"},
        FamilyCase{"a built bundle is no template entry",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@^19.2.4\"}}</script>",
                        kViteShell)},
                   "builder_importmap_entry", false},
        FamilyCase{"a bundle of another name beside the map",
                   {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.sh/@google/genai@^1.3\"}}"
                        "</script>",
                        "<div id=\"root\"></div><script type=\"module\" src=\"/assets/main-a1.js\"></script>")},
                   "builder_importmap_package", false},
        FamilyCase{"a hand-written map pins its versions",
                   {doc("<script type=\"importmap\">{\"imports\":{\"three\":\"https://unpkg.com/three@0.160.0/"
                        "build/three.module.js\",\"three/addons/\":\"https://unpkg.com/three@0.160.0/examples/jsm/\","
                        "\"three/\":\"https://unpkg.com/three@0.160.0/\"}}</script>",
                        "<script type=\"module\" src=\"/main.js\"></script>")},
                   "builder_importmap_ranges", false},
        FamilyCase{"a caret range without the prefix entry",
                   {doc("<script type=\"importmap\">{\"imports\":{\"lit\":\"https://esm.sh/lit@^3.1.0\"}}"
                        "</script>",
                        "<script type=\"module\" src=\"/main.js\"></script>")},
                   "builder_importmap_ranges", false},
        FamilyCase{"a hand-written demo's caret ranges, used by an inline module",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@^18.3.1\","
                        "\"react/\":\"https://esm.sh/react@^18.3.1/\"}}</script>",
                        "<div id=\"app\"></div><script type=\"module\">import React from \"react\";</script>")},
                   "builder_importmap_ranges", false},
        FamilyCase{"a hand-written Gemini demo maps the SDK",
                   {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.run/@google/genai\","
                        "\"lit\":\"https://esm.run/lit\"}}</script>",
                        "<chat-box></chat-box><script type=\"module\" src=\"./chat.js\"></script>")},
                   "builder_importmap_package", false},
        FamilyCase{"the package named in page text, not mapped",
                   {doc("", "<p>Install @google/genai with npm.</p><script type=\"importmap\">{\"imports\":"
                            "{\"react\":\"https://esm.sh/react@18\"}}</script>")},
                   "builder_importmap_package", false},
        FamilyCase{"import map on a general CDN",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@19\"}}</script>",
                        kViteShell)},
                   "aistudiocdn.com", false},
        FamilyCase{"import map shown in a code sample",
                   {doc("", "<pre><script type=\"importmap\">{\"imports\":{\"r\":\"https://aistudiocdn.com/r\"}}"
                            "</script></pre>")},
                   "aistudiocdn.com", false},
        FamilyCase{"malformed import map",
                   {doc("<script type=\"importmap\">{\"imports\":{\"r\":\"https://aistudiocdn.com/r\"</script>", "")},
                   "aistudiocdn.com", false},
        FamilyCase{"import map too deep to be one",
                   {doc("<script type=\"importmap\">" + std::string(5000, '[') + "</script>", "")},
                   "aistudiocdn.com", false},
        // Files from the domains a builder owns.
        FamilyCase{"Base44 default favicon",
                   {doc("<link rel=\"icon\" type=\"image/svg+xml\" href=\"https://base44.com/logo_v2.svg\">", kViteShell)},
                   "builder_asset_host", true, 40, "base44.com is on base44.com", "Base44"},
        FamilyCase{"Mocha touch icon",
                   {doc("<link rel=\"apple-touch-icon\" href=\"https://mocha-cdn.com/apple-touch-icon.png\">", "")},
                   "builder_asset_host", true, 35, std::nullopt, "Mocha"},
        FamilyCase{"a review's social image hot-linked from a builder's servers",
                   {doc("<meta property=\"og:image\" content=\"https://files.manuscdn.com/press/manus-hero.png\">"
                        "<meta property=\"twitter:image\" content=\"https://mocha-cdn.com/og.png\">",
                        "<main><article><h1>Manus review</h1></article></main>"),
                    "https://maras-notes.example.org/2026/manus-review"},
                   "builder_asset_host", false},
        FamilyCase{"the same social image names no maker",
                   {doc("<meta property=\"og:image\" content=\"https://files.manuscdn.com/press/manus-hero.png\">",
                        "<main><article><h1>Manus review</h1></article></main>"),
                    "https://maras-notes.example.org/2026/manus-review"},
                   "builder_maker_meta", false},
        FamilyCase{"Manus upload on the CDN beside the site's Manus storage",
                   {doc("<link rel=\"icon\" href=\"/manus-storage/logo_1a2b.png\">",
                        "<img src=\"https://files.manuscdn.com/user_upload_by_module/session_file/1/a.png\">")},
                   "builder_asset_host", true, 40, std::nullopt, "Manus"},
        FamilyCase{"the builder's own site loads its own files",
                   {doc("<link rel=\"icon\" href=\"https://base44.com/logo_v2.svg\">", ""), "https://base44.com/"},
                   "builder_asset_host", false},
        FamilyCase{"a hand-made Vite page with its own favicon",
                   {doc("<link rel=\"icon\" href=\"/favicon.svg\"><link rel=\"preconnect\" href=\"https://base44.com\">",
                        kViteShell)},
                   "builder_asset_host", false},
        // Runtime scripts.
        FamilyCase{"Rocket runtime script",
                   {doc("", "<script type=\"module\" src=\"https://static.rocket.new/rocket-web.js?_v=0.1\"></script>")},
                   "builder_runtime_script", true, 50, std::nullopt, "Rocket"},
        FamilyCase{"Same runtime from a protocol-relative address",
                   {doc("<script crossorigin=\"anonymous\" src=\"//unpkg.com/same-runtime/dist/index.global.js\">"
                        "</script>",
                        "")},
                   "builder_runtime_script", true, 50, std::nullopt, "Same"},
        FamilyCase{"Emergent main script",
                   {doc("<script src=\"https://assets.emergent.sh/scripts/emergent-main.js\"></script>", "")},
                   "builder_runtime_script", true, 50, std::nullopt, "Emergent"},
        FamilyCase{"Replit dev banner",
                   {doc("", "<script type=\"module\" src=\"/src/main.tsx\"></script><script type=\"text/javascript\" "
                            "src=\"https://replit.com/public/js/replit-dev-banner.js\"></script>")},
                   "builder_runtime_script", true, 50, std::nullopt, "Replit"},
        FamilyCase{"a site's own banner script",
                   {doc("", "<script src=\"/public/js/replit-dev-banner.js\"></script>"), "https://notes.example/"},
                   "builder_runtime_script", false},
        FamilyCase{"another package from the same CDN",
                   {doc("<script src=\"https://unpkg.com/react@18/umd/react.production.min.js\"></script>", "")},
                   "builder_runtime_script", false},
        FamilyCase{"an image from a runtime host is no script",
                   {doc("", "<img src=\"https://static.rocket.new/rocket-logo.png\">")}, "builder_runtime_script",
                   false},
        // Tempo: its error-handling script under each of its names, the same script commented out, and a
        // preview address left in the social tags; DhiWise: the class of its exports' mount point.
        FamilyCase{"Tempo's error-handling script",
                   {doc("<script src=\"https://api.tempolabs.ai/proxy-asset?url=https://storage.googleapis.com/"
                        "tempo-public-assets/error-handling.js\"></script>",
                        kViteShell)},
                   "builder_runtime_script", true, 50, std::nullopt, "Tempo"},
        FamilyCase{"Tempo's error-handling script from its later name",
                   {doc("", "<script src=\"https://api.tempo.build/proxy-asset?url=https://storage.googleapis.com/"
                            "tempo-public-assets/error-handling.js\"></script>")},
                   "builder_runtime_script", true, 50, std::nullopt, "Tempo"},
        FamilyCase{"a picture from Tempo's API host is no script",
                   {doc("", "<img src=\"https://api.tempolabs.ai/proxy-asset?url=https://example.org/a.png\">")},
                   "builder_runtime_script", false},
        FamilyCase{"Tempo's script left commented out",
                   {doc("<!-- <script src=\"https://api.tempo.build/proxy-asset?url=https://storage.googleapis.com/"
                        "tempo-public-assets/error-handling.js\" /> [deprecated] -->",
                        kViteShell)},
                   "builder_template_comment", true, 50, std::nullopt, "Tempo"},
        FamilyCase{"Figma Make's title placeholder left unfilled",
                   {doc("<!-- figma:title --><!-- figma:description -->", kViteShell)},
                   "builder_template_comment", true, 50, std::nullopt, "Figma Make"},
        FamilyCase{"a comment that speaks of Figma",
                   {doc("<!-- figma: design tokens exported by hand -->", kViteShell)}, "builder_template_comment",
                   false},
        FamilyCase{"a comment about error handling",
                   {doc("<!-- error-handling.js is loaded by the layout -->", kViteShell)},
                   "builder_template_comment", false},
        FamilyCase{"Tempo preview address as the social address",
                   {doc("<meta property=\"og:url\" content=\"https://dazzling-kilby2-wfuur.view-2.tempo-dev.app\">",
                        kViteShell)},
                   "builder_maker_meta", true, 45, std::nullopt, "Tempo"},
        FamilyCase{"DhiWise's mount point",
                   {doc("", "<div class=\"dhiwise-code\" id=\"root\"></div><script type=\"module\" "
                            "src=\"/assets/index-a1.js\"></script>")},
                   "builder_tagger_attributes", true, 50, std::nullopt, "DhiWise"},
        // Rocket, DhiWise's builder, keeps its mount point: beside Rocket's own script it names Rocket.
        FamilyCase{"DhiWise's mount point beside Rocket's script",
                   {doc("", "<div class=\"dhiwise-code\" id=\"root\"></div><script type=\"module\" "
                            "src=\"https://static.rocket.new/rocket-web.js?_v=0.1.20\"></script>")},
                   "builder_tagger_attributes", true, 50, std::nullopt, "Rocket"},
        FamilyCase{"a mount point with a class of the site's own",
                   {doc("", "<div class=\"app-shell\" id=\"root\"></div>")}, "builder_tagger_attributes", false},
        FamilyCase{"the class on an element that is no mount point",
                   {doc("", "<pre class=\"dhiwise-code\">npm i</pre>" + kViteShell)}, "builder_tagger_attributes",
                   false},
        // Template scripts and font bundles.
        FamilyCase{"Manus runtime inlined by its build plugin",
                   {doc("<script id=\"manus-runtime\">window.__manus__={};</script>", kViteShell)},
                   "builder_template_script", true, 50, "<script id=\"manus-runtime\">", "Manus"},
        FamilyCase{"Manus template analytics tag",
                   {doc("", "<script defer src=\"%VITE_ANALYTICS_ENDPOINT%/umami\" "
                            "data-website-id=\"%VITE_ANALYTICS_WEBSITE_ID%\"></script>")},
                   "builder_template_script", true, 50, std::nullopt, "Manus"},
        FamilyCase{"the same analytics at the site's own endpoint",
                   {doc("<script id=\"runtime\">boot()</script>",
                        "<script defer src=\"https://stats.notes.example/umami\" data-website-id=\"a1\"></script>")},
                   "builder_template_script", false},
        FamilyCase{"the template tag quoted in a code sample",
                   {doc("", "<pre><script id=\"manus-runtime\"></script></pre>")}, "builder_template_script", false},
        FamilyCase{"Manus template comment left in the head",
                   {doc("<!-- THIS IS THE START OF A COMMENT BLOCK, BLOCK TO BE DELETED: Google Fonts here, example:\n"
                        "    <link href=\"https://fonts.googleapis.com/css2?family=Inter\" rel=\"stylesheet\" /> -->",
                        kViteShell)},
                   "builder_template_comment", true, 50, std::nullopt, "Manus"},
        FamilyCase{"Lovable template comment without its script",
                   {doc("", kViteShell + "<!-- IMPORTANT: DO NOT REMOVE THIS SCRIPT TAG OR THIS VERY COMMENT! -->")},
                   "builder_template_comment", true, 50,
                   "<!-- important: do not remove this script tag or this very comment! -->", "Lovable"},
        FamilyCase{"Lovable template's title reminder above the site's own title",
                   {doc("<!-- TODO: Set the document title to the name of your application -->\n<title>Ledger</title>",
                        kViteShell)},
                   "builder_template_comment", true, 50, std::nullopt, "Lovable"},
        FamilyCase{"a site's own comments",
                   {doc("<!-- Fonts: keep this block, it is loaded below --><!-- TODO: set the title -->",
                        kViteShell + "<!-- Do not remove -->")},
                   "builder_template_comment", false},
        FamilyCase{"the comment's words as page text",
                   {doc("", "<p>THIS IS THE START OF A COMMENT BLOCK, BLOCK TO BE DELETED</p>")},
                   "builder_template_comment", false},
        FamilyCase{"Replit template font bundle", {doc(kReplitFonts, kViteShell)}, "builder_template_fonts", true, 50,
                   "fonts.googleapis.com: architects+daughter|dm+sans|fira+code (25)", "Replit"},
        FamilyCase{"a page's own three fonts in the same order",
                   {doc(font_link({"Architects+Daughter", "DM+Sans", "Fira+Code"}), kViteShell)},
                   "builder_template_fonts", false},
        FamilyCase{"many fonts in another order",
                   {doc(font_link({"Inter", "Architects+Daughter", "DM+Sans", "Fira+Code", "Lora", "Outfit", "Roboto",
                                   "Poppins", "Oxanium", "Geist", "Montserrat", "Merriweather", "Space+Mono"}),
                        kViteShell)},
                   "builder_template_fonts", false},
        // Upload folders.
        FamilyCase{"Manus storage on the site's own domain",
                   {doc("<link rel=\"icon\" href=\"/manus-storage/logo_1a2b.png\">", ""), "https://bakery.example/"},
                   "builder_storage_path", true, 50, std::nullopt, "Manus"},
        FamilyCase{"Base44 uploads bucket beside the Base44 favicon",
                   {doc("<link rel=\"icon\" href=\"https://base44.com/logo_v2.svg\">",
                        "<img src=\"https://abc.supabase.co/storage/v1/object/public/base44-prod/public/1/x.png\">")},
                   "builder_storage_path", true, 50, std::nullopt, "Base44"},
        FamilyCase{"Lovable social image upload",
                   {doc("<meta property=\"og:image\" content=\"https://storage.googleapis.com/gpt-engineer-file-uploads/"
                        "u1/social-images/s.png\">",
                        "")},
                   "builder_storage_path", true, 50, std::nullopt, "Lovable"},
        FamilyCase{"Figma Make component image",
                   {doc("", "<img src=\"https://tidy-fox-123.figma.site/_components/v2/ab12/hero.png\">"),
                    "https://tidy-fox-123.figma.site/"},
                   "builder_storage_path", true, 50, std::nullopt, "Figma Make"},
        FamilyCase{"someone's own Supabase bucket",
                   {doc("", "<img src=\"https://abc.supabase.co/storage/v1/object/public/avatars/me.png\">")},
                   "builder_storage_path", false},
        // Badge boxes.
        FamilyCase{"Bolt badge image in a fixed box",
                   {doc("", "<div class=\"fixed bottom-4 right-4 z-50\"><a href=\"https://bolt.new/?rid=x\">"
                            "<img src=\"https://storage.bolt.army/white_circle_360x360.png\" alt=\"\"></a></div>")},
                   "builder_badge_box", true, 50, std::nullopt, "Bolt"},
        FamilyCase{"badge alt text in an inline-styled fixed box",
                   {doc("", "<a style=\"POSITION: fixed; bottom:8px\" href=\"/\"><img src=\"/b.png\" "
                            "alt=\"Built with Bolt.new badge\"></a>")},
                   "builder_badge_box", true, 50, std::nullopt, "Bolt"},
        FamilyCase{"Mocha watermark element",
                   {doc("", "<a class=\"mocha-watermark\" href=\"https://www.srcbook.com\">Made in Srcbook</a>")},
                   "builder_badge_box", true, 50, "class=\"mocha-watermark\"", "Mocha"},
        FamilyCase{"fixed box reading Made with Manus",
                   {doc("", "<div class=\"fixed bottom-6 right-6\"><span></span>Made with Manus</div>")},
                   "builder_badge_box", true, 50, "\"made with manus\"", "Manus"},
        FamilyCase{"the same badge image not pinned",
                   {doc("", "<footer><img src=\"https://storage.bolt.army/white_circle_360x360.png\" alt=\"\">"
                            "</footer>")},
                   "builder_badge_box", false},
        FamilyCase{"a hand-made fixed chat button",
                   {doc("", "<div class=\"fixed bottom-4 right-4\"><img src=\"/chat.svg\" alt=\"Chat with us\">"
                            "Made with love</div>")},
                   "builder_badge_box", false},
        // Scaffold titles and placeholders.
        FamilyCase{"Base44 shell title", {doc("<title>Base44 APP</title>", kViteShell)}, "builder_title", true, 45,
                   "<title>Base44 APP</title>", "Base44"},
        FamilyCase{"Dyad starter title", {doc("<title>dyad-generated-app</title>", "")}, "builder_title", true, 45,
                   std::nullopt, "Dyad"},
        FamilyCase{"Emergent template title", {doc("<title>Emergent | Fullstack App</title>", "")}, "builder_title",
                   true, 45, std::nullopt, "Emergent"},
        FamilyCase{"generic Vite title names no builder", {doc("<title>Vite App</title>", kViteShell)},
                   "builder_title", false},
        FamilyCase{"unfilled analytics placeholders",
                   {doc("<script defer src=\"%VITE_ANALYTICS_ENDPOINT%/umami\" "
                        "data-website-id=\"%VITE_ANALYTICS_WEBSITE_ID%\"></script>",
                        "")},
                   "vite_env_placeholder", true, 10, "<script src=\"%VITE_ANALYTICS_ENDPOINT%/umami\">", ""},
        FamilyCase{"placeholder syntax explained in a code sample",
                   {doc("", "<code><img src=\"%VITE_APP_LOGO%\"></code><p>Use %VITE_APP_TITLE% in index.html</p>")},
                   "vite_env_placeholder", false},
        FamilyCase{"a percent sign that is no placeholder", {doc("", "<a href=\"/sale?d=%VITE_%\">50%</a>")},
                   "vite_env_placeholder", false},
        // Default social meta.
        FamilyCase{"Lovable template Twitter handle",
                   {doc("<meta name=\"twitter:site\" content=\"@lovable_dev\">", "")}, "builder_meta", true, 45,
                   std::nullopt, "Lovable"},
        FamilyCase{"Emergent template description",
                   {doc("<meta name=\"description\" content=\"A product of emergent.sh\">", "")}, "builder_meta", true,
                   45, std::nullopt, "Emergent"},
        FamilyCase{"Lovable template social description",
                   {doc("<meta property=\"og:description\" content=\"Lovable Generated Project\">", "")}, "builder_meta",
                   true, 45, std::nullopt, "Lovable"},
        FamilyCase{"og:url left on Mocha's site",
                   {doc("<meta property=\"og:url\" content=\"https://getmocha.com\">", "")}, "builder_meta", true, 45,
                   "meta[property='og:url'] = \"https://getmocha.com\"", "Mocha"},
        FamilyCase{"canonical on Lovable's site",
                   {doc("<link rel=\"canonical\" href=\"https://www.lovable.dev/\">", "")}, "builder_meta", true, 45,
                   std::nullopt, "Lovable"},
        FamilyCase{"the site's own handle and canonical",
                   {doc("<meta name=\"twitter:site\" content=\"@inkwell\"><link rel=\"canonical\" "
                        "href=\"https://inkwell.example/\">",
                        "")},
                   "builder_meta", false},
        // The page's own address when none is known.
        FamilyCase{"canonical on builder hosting, no address",
                   no_address(doc("<link rel=\"canonical\" href=\"https://notes.lovable.app/\">", "")),
                   "declared_builder_host", true, 45, "notes.lovable.app ends with .lovable.app", "Lovable"},
        FamilyCase{"og:url on builder hosting, no address",
                   no_address(doc("<meta property=\"og:url\" content=\"https://quiz.emergent.host/\">", "")),
                   "declared_builder_host", true, 40, std::nullopt, "Emergent"},
        FamilyCase{"canonical on shared hosting, no address",
                   no_address(doc("<link rel=\"canonical\" href=\"https://me.netlify.app/\">", "")),
                   "declared_builder_host", false},
        FamilyCase{"a known address wins over the declared one",
                   {doc("<link rel=\"canonical\" href=\"https://notes.lovable.app/\">", ""), "https://notes.example/"},
                   "declared_builder_host", false},
        // Every author, site-name, social and generator tag is read.
        FamilyCase{"author and creator tags naming Lovable",
                   {doc("<meta name=\"author\" content=\"Inkwell\"><meta name=\"twitter:creator\" "
                        "content=\"@lovable_dev\"><meta property=\"og:author\" content=\" GPT Engineer \">",
                        "")},
                   "builder_maker_meta", true, 45, "twitter:creator=\"@lovable_dev\"; og:author=\"GPT Engineer\"",
                   "Lovable"},
        FamilyCase{"og:url on builder hosting at another address",
                   {doc("<meta property=\"og:url\" content=\"https://snuggle-play.lovable.app/\">", ""),
                    "https://orca.example/"},
                   "builder_maker_meta", true, 45, std::nullopt, "Lovable"},
        FamilyCase{"site name written as a builder's site",
                   {doc("<meta property=\"og:site_name\" content=\"Emergent.sh\">", "")}, "builder_maker_meta", true,
                   45, std::nullopt, "Emergent"},
        FamilyCase{"application name that only contains a builder's name",
                   {doc("<meta name=\"application-name\" content=\"Lovable Notes\"><meta name=\"twitter:site\" "
                        "content=\"@inkwell\">",
                        "")},
                   "builder_maker_meta", false},
        FamilyCase{"the builder's own site naming itself",
                   {doc("<meta property=\"og:url\" content=\"https://emergent.sh/\">", ""), "https://emergent.sh/"},
                   "builder_maker_meta", false},
        // A capture of a builder's preview deployment, named after its host, stored anywhere.
        FamilyCase{"social image of a preview deployment",
                   {doc("<meta property=\"og:image\" content=\"https://pub-bb2e.r2.dev/478f/id-preview-aeae7f71--"
                        "ac781741.lovable.app-1770637822609.png\">",
                        "")},
                   "builder_preview_image", true, 45, std::nullopt, "Lovable"},
        FamilyCase{"a blog post's screenshot of a preview deployment",
                   {doc("", "<main><article><h1>I tried an AI builder</h1><img src=\"/uploads/2026/todo-sprint.lovable."
                            "app-screenshot.png\" alt=\"Screenshot of the app\"></article></main>"),
                    "https://maras-notes.example.org/2026/ai-todo"},
                   "builder_preview_image", false},
        FamilyCase{"a picture whose name only runs on from a hosting domain",
                   {doc("<meta property=\"og:image\" content=\"https://cdn.example/shots/my.lovable.apps.png\">", "")},
                   "builder_preview_image", false},
        FamilyCase{"a picture named after a hosting domain with no host before it",
                   {doc("<meta property=\"og:image\" content=\"https://cdn.example/.lovable.app.png\">", "")},
                   "builder_preview_image", false},
        // A template's analytics key.
        FamilyCase{"Emergent template's PostHog key",
                   {doc("<script>!function(t,e){}(document,window.posthog||[]);posthog.init("
                        "\"phc_yJW1VjHGGwmCbbrtczfqqNxgBDbhlhOWcdzcIJEOTFE\",{api_host:\"https://us.i.posthog.com\"})"
                        "</script>",
                        "")},
                   "builder_analytics_key", true, 50, std::nullopt, "Emergent"},
        FamilyCase{"a site's own PostHog key",
                   {doc("<script>posthog.init(\"phc_0wnKeyOfThisSite000000000000000000000000\")</script>", "")},
                   "builder_analytics_key", false},
        // What the page fetched at run time.
        FamilyCase{"runtime script seen only among the loaded resources",
                   {doc("", kViteShell), "https://bovine.example/",
                    {"https://bovine.example/assets/index-a1.js", "https://assets.emergent.sh/scripts/emergent-main.js"}},
                   "builder_runtime_script", true, 50, std::nullopt, "Emergent"},
        // What the rendered app shows: its runtime's globals, its template's theme, its tagger's attributes.
        FamilyCase{"Manus runtime global reported by the globals probe",
                   {doc("", kViteShell), "https://water.example/", {"js:__MANUS_HOST_DEV__"}},
                   "builder_page_global", true, 50, "Page defines __MANUS_HOST_DEV__", "Manus"},
        FamilyCase{"Manus runtime global set by an inline script",
                   {doc("<script id=\"rt\">window.__MANUS_HOST_DEV__ = false;</script>", kViteShell)},
                   "builder_page_global", true, 50, "Page defines window.__MANUS_HOST_DEV__", "Manus"},
        FamilyCase{"the global only compared, or quoted in a code sample",
                   {doc("<script>if (window.__MANUS_HOST_DEV__ === true) {}</script>",
                        "<pre><script>window.__MANUS_HOST_DEV__ = 1</script></pre>")},
                   "builder_page_global", false},
        FamilyCase{"Figma Make theme on the root element's computed style",
                   {doc("", kViteShell), "https://studio.example/",
                    {"css:--destructive-foreground", "css:--switch-background", "css:--input-background"}},
                   "builder_theme_properties", true, 45,
                   "--switch-background, --input-background on the root element's style", "Figma Make"},
        FamilyCase{"Figma Make theme in a style element",
                   {doc("<style>:root{--input-background:#f3f3f5;--switch-background :#cbced4}</style>", kViteShell)},
                   "builder_theme_properties", true, 45,
                   "--switch-background, --input-background in a style element", "Figma Make"},
        FamilyCase{"one of the theme's properties, or both only used",
                   {doc("<style>:root{--input-background:#fff} .s{background:var(--switch-background)}</style>",
                        kViteShell),
                    "https://studio.example/", {"css:--input-background"}},
                   "builder_theme_properties", false},
        FamilyCase{"Rocket's component tagger on the rendered app",
                   {doc("", "<div id=\"root\"><main data-component-id=\"m\" data-component-end-line=\"40\"><h1 "
                            "data-component-end-line=\"3\">Menu</h1><p>Soups</p></main></div>")},
                   "builder_tagger_attributes", true, 50, "\"[data-component-end-line]\" x2", "Rocket"},
        FamilyCase{"Manus template's source locations on the rendered app",
                   {doc("", "<div id=\"root\"><main data-loc=\"client/src/pages/Home.tsx:12\"><h1 "
                            "data-loc=\"client/src/pages/Home.tsx:13\">Menu</h1><p>Soups</p></main></div>")},
                   "builder_tagger_attributes", true, 50, "\"[data-loc^='client/src/']\" x2", "Manus"},
        FamilyCase{"source locations of another layout",
                   {doc("", "<div id=\"root\"><main data-loc=\"src/pages/Home.tsx:12\"><h1>Menu</h1></main></div>")},
                   "builder_tagger_attributes", false},
        FamilyCase{"the tagger's attribute on a fragment of the content",
                   {doc("", "<main><h1>Menu</h1><p>Soups</p><p>Salads</p><p>Pies</p><div><span "
                            "data-component-end-line=\"3\">x</span></div></main>")},
                   "builder_tagger_attributes", false},
        FamilyCase{"Readdy's form attribute",
                   {doc("", "<form data-readdy-form id=\"contact\"><input name=\"email\"></form>")},
                   "builder_tagger_attributes", true, 50, "\"form[data-readdy-form]\" x1", "Readdy"},
        FamilyCase{"\"Powered by Readdy\" link",
                   {doc("", "<footer><a href=\"https://readdy.ai/?origin=logo\">Powered by Readdy</a></footer>")},
                   "builder_badge_link", true, 50, "readdy.ai: \"powered by readdy\"", "Readdy"},
        FamilyCase{"\"Powered by Bolt.new\" link, not pinned",
                   {doc("", "<footer><a href=\"https://bolt.new/\">Powered by Bolt.new</a></footer>")},
                   "builder_badge_link", true, 50, "bolt.new: \"powered by bolt.new\"", "Bolt"},
        FamilyCase{"a link to Readdy that is no badge",
                   {doc("", "<p>We compared <a href=\"https://readdy.ai/\">Readdy</a> with others.</p>")},
                   "builder_badge_link", false},
        FamilyCase{"the pictures of a Readdy page from its image search",
                   {doc("", "<img src=\"https://readdy.ai/api/search-image?query=bread\"><img "
                            "src=\"https://readdy.ai/api/search-image?query=cake\"><img "
                            "src=\"https://static.readdy.ai/image/a1/b2.png\">")},
                   "builder_asset_host", true, 35, "\"readdy.ai\" x3", "Readdy"},
        FamilyCase{"the page's logo on a builder's static host",
                   {doc("", "<header><a href=\"/\"><img src=\"https://static.readdy.ai/image/a1/logo.png\" "
                            "alt=\"Harbour Bakery\"></a></header><main><p>Bread</p></main>")},
                   "builder_asset_host", true, 35, "readdy.ai", "Readdy"},
        FamilyCase{"a builder's logo in the header of an article about it",
                   {doc("", "<main><article><header><img src=\"https://base44.com/logo_v2.svg\" alt=\"Base44 logo\">"
                            "</header><p>We tried Base44.</p></article></main>")},
                   "builder_asset_host", false},
        FamilyCase{"a review's screenshots from the builder's servers",
                   {doc("", "<article><h1>Trying Readdy</h1><img src=\"https://static.readdy.ai/a.png\"><img "
                            "src=\"https://static.readdy.ai/b.png\"><img src=\"https://static.readdy.ai/c.png\"></article>")},
                   "builder_asset_host", false},
        FamilyCase{"one picture from a builder's servers in a page's content",
                   {doc("", "<article><p>Look:</p><img src=\"https://readdy.ai/api/search-image?query=x\"></article>")},
                   "builder_asset_host", false},
        FamilyCase{"import map with trailing commas",
                   {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://aistudiocdn.com/react@^19\",\n"
                        "}, }</script>",
                        kViteShell)},
                   "aistudiocdn.com", true, 45, std::nullopt, "Google AI Studio"}),
    case_name);

// One unambiguous mark of a builder, alone on a page at an address that says nothing, is likely AI-built
// and names its builder.
TEST(BuilderMarks, OneUnambiguousMarkIsLikely) {
  // A row gives one mark and the rest of the page is filled in with neutral defaults, so whatever
  // moves the verdict has to be that mark. The members with defaults come last, which lets a row
  // be as short as a builder and a head. The address is not part of the row, because the loop uses
  // the same one for all of them.
  struct Single {
    // The name expected as the report's platform, so it must be spelled as the report spells it.
    // It can differ from the words in the mark: a module from aistudiocdn.com is reported as
    // Google AI Studio.
    const char* builder;
    // Markup for the document's head, where most of the marks in this list stand. It is empty when
    // the mark is in the resources or in the body, and the trace in the loop allows for that.
    std::string head;
    // Addresses the page fetched while it ran, for a mark that leaves nothing in the markup. The
    // Base44 row with an API call is such a case: its head is empty, its body is the plain shell,
    // and this one entry has to carry the verdict. As this member comes before the body, a row
    // that changes only the body must still pass {} here, as the DhiWise row does.
    std::vector<std::string> resources = {};
    // The plain shell unless a row says otherwise, so that a mark in the head is judged on a page
    // that looks like a normal application and not on an empty document. The DhiWise row replaces
    // it because its mark is a class on the mount point itself.
    std::string body = kViteShell;
  };
  // A builder may appear more than once, each time with a different mark, because every one of
  // these marks has to be enough without the others. Some rows also bring a variation the table
  // above lacks: Tempo's script comes from a third host name, and the Emergent key is not the one
  // used there. The import map keeps its trailing comma, so strict JSON parsing would lose that
  // row. Before adding a mark, make sure that it is strong enough alone; one that merely supports
  // others belongs in the table of cases.
  const Single singles[] = {
      {"Base44", "<link rel=\"icon\" href=\"https://base44.com/logo_v2.svg\"><title>Ripple</title>"},
      {"Lovable", "<meta property=\"og:image\" content=\"https://lovable.dev/opengraph-image-p98pqg.png\">"},
      {"Lovable", "<meta name=\"twitter:site\" content=\"@lovable_dev\">"},
      {"Lovable", "<meta property=\"og:image\" content=\"https://pub-1.r2.dev/a/id-preview-1--2.lovable.app-3.png\">"},
      {"Google AI Studio",
       "<script type=\"importmap\">{\"imports\":{\"react\":\"https://aistudiocdn.com/react@^19\",}}</script>"},
      {"Emergent", "<script>posthog.init(\"phc_xAvL2Iq4tFmANRE7kzbKwaSqp1HJjN7x48s3vr0CMjs\",{})</script>"},
      {"Base44", "", {"https://app.base44.com/api/apps/68a1/entities/Task"}},
      {"Tempo", "<script src=\"https://api.tempo.new/proxy-asset?url=https://storage.googleapis.com/"
                "tempo-public-assets/error-handling.js\"></script>"},
      {"Tempo", "<meta property=\"og:url\" content=\"https://epic-lehmann4-8kltr.view-3.tempo-dev.app\">"},
      {"DhiWise", "", {}, "<div class=\"dhiwise-code\" id=\"root\"></div><script type=\"module\" "
                         "src=\"/assets/index-a1.js\"></script>"},
  };
  // All rows run inside one test, unlike the parameterised cases above. A failed EXPECT lets the
  // loop go on to the next mark, while a failed ASSERT ends the whole test and leaves the
  // remaining rows unchecked.
  for (const Single& s : singles) {
    // Adds the row's distinguishing part to any failure message, since the line number is the same
    // for all rows. With an empty head and a resource, the first resource is shown, because the
    // body would be just the shell. The DhiWise row has neither a head nor a resource, so it falls
    // to the second branch, which prints its body. The trace ends with the iteration and does not
    // leak into the next row.
    SCOPED_TRACE(s.head.empty() && !s.resources.empty() ? s.resources.front() : s.head + s.body);
    // The address is a neutral example host, and it is given on purpose: with an empty one, a
    // canonical or og:url on builder hosting could count as the page's own address and bring in a
    // second item. With a known address the Tempo row has to stand on its og:url as a maker's mark
    // alone.
    ProvenanceReport r = analyze(Page{doc(s.head, s.body), "https://bakery.example/", s.resources});
    // The verdict is compared and not the score, so weights can be tuned as long as a single mark
    // still reaches likely_ai. The score is printed when the check fails, which shows how far off
    // the row was; the cast makes it come out as a number even if its type is a narrow one that
    // would stream as a character.
    EXPECT_EQ(r.verdict, Verdict::likely_ai) << int(r.score);
    // The platform is optional, and reading an empty one is undefined, so this has to be an ASSERT
    // and has to come before the comparison. A page can in principle be judged without a builder
    // being named, which is why the verdict above does not cover this.
    ASSERT_TRUE(r.platform.has_value());
    // Guards against a mark that raises the score but is credited to the wrong builder. The
    // DhiWise row is the delicate one: the same mount-point class is credited to Rocket when
    // Rocket's own script is on the page, and here, without that script, it must stay with
    // DhiWise.
    EXPECT_EQ(*r.platform, s.builder);
  }
}

// The builders the tables name, each from the smallest page its users really publish: likely AI-built, and
// the builder is named as the platform.
TEST(BuilderMarks, RealPageShellsAreLikelyAiBuilt) {
  // Unlike the single marks above, a shell carries a complete page with its own address, because
  // where a page is published is part of what makes it realistic. Some have no address, some sit
  // on a neutral example host, one on the builder's own hosting and one on shared hosting.
  struct Shell {
    // Compared with the platform and also used as the trace text. Several builders have two
    // shells, one for each form in which their pages are found, so the name need not be unique in
    // the list.
    const char* builder;
    // Built with doc() and an address written out in every row, an empty string included, so no
    // shell depends on a default address. None of them lists loaded resources: the saved markup
    // and the address have to be enough.
    Page page;
  };
  // Many shells combine marks that occur together, such as a favicon with a shell title, or a
  // default description with a template title. The Dyad shell is the thinnest, with nothing but
  // its title on the plain shell and no address. The second Google AI Studio shell is the
  // published form, where a built bundle has replaced the .tsx entry, so the verdict rests on the
  // import map. The second Rocket shell keeps the dhiwise-code class and must still name Rocket.
  // The Bolt shell has a generic project title and a shared host, which leaves the pinned badge to
  // identify it.
  const Shell shells[] = {
      {"Base44", {doc("<link rel=\"icon\" href=\"https://base44.com/logo_v2.svg\"><title>Base44 APP</title>", kViteShell),
                  ""}},
      {"Google AI Studio",
       {doc("<script type=\"importmap\">{\"imports\":{\"react\":\"https://aistudiocdn.com/react@^19\"}}</script>"
            "<title>Recipe Genie</title>",
            "<div id=\"root\"></div><script type=\"module\" src=\"/index.tsx\"></script>"),
        ""}},
      {"Google AI Studio",
       {doc("<script type=\"importmap\">{\"imports\":{\"@google/genai\":\"https://esm.sh/@google/genai@^1.30.0\","
            "\"react/\":\"https://esm.sh/react@^19.2.0/\",\"react\":\"https://esm.sh/react@^19.2.0\"}}</script>"
            "<title>Recipe Genie</title>",
            "<div id=\"root\"></div><script type=\"module\" crossorigin src=\"/assets/index-DkT3x9.js\"></script>"),
        ""}},
      {"Mocha", {doc("<link rel=\"shortcut icon\" href=\"https://mocha-cdn.com/favicon.ico\">"
                     "<meta property=\"og:url\" content=\"https://getmocha.com\"><title>Rota</title>",
                     kViteShell),
                 ""}},
      {"Dyad", {doc("<title>dyad-generated-app</title>", kViteShell), ""}},
      {"Figma Make", {doc("<title>Studio</title>", "<img src=\"/_components/v2/9f1/hero.png\">"),
                      "https://studio-42.figma.site/"}},
      {"Same", {doc("<script src=\"//unpkg.com/same-runtime/dist/index.global.js\"></script>",
                    "<img src=\"https://ext.same-assets.com/1/logo.svg\">"),
                "https://clone.example/"}},
      {"Manus", {doc("<link rel=\"icon\" href=\"/manus-storage/logo_1.png\"><script defer "
                     "src=\"%VITE_ANALYTICS_ENDPOINT%/umami\"></script>",
                     kViteShell),
                 "https://bakery.example/"}},
      {"Bolt", {doc("<title>Vite + React + TS</title>",
                    kViteShell + "<div class=\"fixed bottom-4 right-4\"><a href=\"https://bolt.new/?rid=x\"><img "
                                 "src=\"https://storage.bolt.army/logotext_poweredby_360w.png\" alt=\"Powered by "
                                 "Bolt.new badge\"></a></div>"),
                "https://recipes.netlify.app/"}},
      {"Replit", {doc(kReplitFonts + "<title>FieldNotes</title>", "<div id=\"root\"></div><script type=\"module\" "
                                                                  "src=\"/src/main.tsx\"></script>"),
                  ""}},
      {"Rocket", {doc("", "<script type=\"module\" src=\"https://static.rocket.new/rocket-web.js\"></script>"), ""}},
      {"Rocket", {doc("", "<div id=\"root\" class=\"dhiwise-code\"></div><script type=\"module\" "
                          "src=\"https://static.rocket.new/rocket-web.js?_v=0.1.20\"></script>"),
                  ""}},
      {"Figma Make", {doc("<!-- figma:title --><!-- figma:description -->", kViteShell), ""}},
      {"Emergent", {doc("<meta name=\"description\" content=\"A product of emergent.sh\">"
                        "<title>Emergent | Fullstack App</title>",
                        "<div id=\"root\"></div>"),
                    ""}},
  };
  // The order of the shells has no effect, since each one is analysed afresh and nothing is
  // carried from one report to the next.
  for (const Shell& s : shells) {
    // Without this a failure would point to the same source line whichever shell caused it. The
    // builder's name is enough to find the row or, where a builder has two shells, the pair.
    SCOPED_TRACE(s.builder);
    // The page goes in as the row wrote it. Nothing is added here, so an empty address reaches the
    // analysis as empty and lets the address rules for unknown locations apply.
    ProvenanceReport r = analyze(s.page);
    // The combined weight of a shell's marks has to reach this verdict even where other parts of
    // the page are neutral or plain, as with a generic title. If a change to one weight breaks a
    // shell, look at which of its marks still fire before touching the expectation; the table of
    // cases above tests many of them one by one.
    EXPECT_EQ(r.verdict, Verdict::likely_ai) << int(r.score);
    // Stops the test before an empty platform is dereferenced. For shells with two marks it also
    // shows that their builders were settled into a single name.
    ASSERT_TRUE(r.platform.has_value());
    // Matters most where a page carries traces of two products. The Rocket shell with the DhiWise
    // class has to come out as Rocket, and the Bolt shell must be named after its badge and not
    // after the service that hosts it.
    EXPECT_EQ(*r.platform, s.builder);
  }
}

// Hand-made pages of the same stacks, and an unfinished template, are not AI-built.
TEST(BuilderMarks, HandMadePagesOfTheSameStacksAreNot) {
  // A bundle of habits that generated pages are known for but that people share: common utility
  // classes, an emoji in the heading, filler text, a long dash and a "Learn more" link to "#". The
  // first page below repeats it three times and adds an example e-mail address. None of it names a
  // builder, so together these cues must leave the verdict and the slop level untouched.
  const std::string card =
      "<div class=\"rounded-lg border bg-card text-card-foreground shadow-sm p-6 flex flex-col gap-2\">"
      "<h3 class=\"text-2xl font-semibold\">🚀 Fast</h3><p class=\"text-muted-foreground\">Lorem ipsum dolor sit "
      "amet — consectetur.</p><a href=\"#\">Learn more</a></div>";
  // Each page comes close to a rule tested above and lacks the part that makes it evidence. The
  // counter demo has matching caret ranges but uses them from an inline module. The planner has
  // both react entries beside a bundle, but pins them to 18.3.1. The Gemini notes page maps the
  // SDK beside a bundle without any caret ranges. The review hot-links a social image from a
  // builder's server, and the to-do post shows a file named after a preview host. Making any of
  // these rules broader should be tried against this list first.
  const Page pages[] = {
      {doc("<title>Inkwell</title><link rel=\"icon\" href=\"/favicon.svg\">",
           kViteShell + card + card + card + "<p>hello@example.com</p>"),
       "https://inkwell.example/"},
      {doc(font_link({"Inter", "Geist", "DM+Sans"}) + "<title>Ledger</title>",
           kViteShell + "<script defer src=\"https://analytics.ledger.example/umami\" data-website-id=\"x\"></script>"),
       "https://ledger.example/"},
      {doc("<title>Docs</title><script type=\"importmap\">{\"imports\":{\"vue\":\"https://esm.sh/vue@3\"}}</script>",
           "<main><h1>Guide</h1><p>Lorem ipsum dolor sit amet.</p></main>"),
       ""},
      // Posts about builders, showing their pictures.
      {doc("<title>I tried building a to-do app with an AI builder</title>",
           "<header><a href=\"/\">Mara's notes</a></header><main><article><h1>I tried an AI builder</h1><img "
           "src=\"/uploads/2026/todo-sprint.lovable.app-screenshot.png\" alt=\"Screenshot of the app\"><p>It took "
           "about forty prompts.</p></article></main>"),
       "https://maras-notes.example.org/2026/ai-todo"},
      {doc("<title>Manus review: one week of agent work</title><meta property=\"og:image\" "
           "content=\"https://files.manuscdn.com/press/manus-hero.png\">",
           "<header><a href=\"/\">Mara's notes</a></header><main><article><h1>Manus review</h1><p>I gave it five "
           "tasks.</p></article></main>"),
       "https://maras-notes.example.org/2026/manus-review"},
      // No-build demos written by hand: an import map with caret ranges, one that maps the Gemini SDK.
      {doc("<title>Counter demo</title><script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/"
           "react@^18.3.1\",\"react/\":\"https://esm.sh/react@^18.3.1/\",\"react-dom/client\":\"https://esm.sh/"
           "react-dom@^18.3.1/client\"}}</script>",
           "<div id=\"app\"></div><script type=\"module\">import React from \"react\";</script>"),
       "https://demo.example.org/counter/"},
      {doc("<title>Gemini chat demo</title><script type=\"importmap\">{\"imports\":{\"@google/genai\":"
           "\"https://esm.run/@google/genai\",\"lit\":\"https://esm.run/lit\"}}</script>",
           "<chat-box></chat-box><script type=\"module\" src=\"./chat.js\"></script>"),
       "https://demo.example.org/gemini/"},
      // A hand-made Vite build that loads its packages through a pinned import map.
      {doc("<title>Planner</title><script type=\"importmap\">{\"imports\":{\"react\":\"https://esm.sh/react@18.3.1\","
           "\"react/\":\"https://esm.sh/react@18.3.1/\"}}</script>",
           kViteShell),
       "https://planner.example/"},
      // A hand-made Vite app that maps the Gemini SDK for the browser beside its own bundle.
      {doc("<title>Gemini notes</title><script type=\"importmap\">{\"imports\":{\"@google/genai\":"
           "\"https://esm.sh/@google/genai@1.30.0\"}}</script>",
           "<div id=\"root\"></div><script type=\"module\" crossorigin src=\"/assets/index-B7q2xk.js\"></script>"),
       "https://gemini-notes.example/"},
      // The project generator's defaults, kept by a hand-made project.
      {doc("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/vite.svg\"><title>Vite + React + TS</title>", kViteShell),
       "https://workouts.example/"},
  };
  // No builder is expected here, so the loop has no platform to check; the pages are judged by
  // verdict and slop level alone. Both checks are EXPECTs, so one failing page does not hide the
  // pages after it.
  for (const Page& p : pages) {
    // Loaded resources are not given for any of these pages, so the result depends on the markup
    // and the address. A mark that fires on such a page comes from a rule that reads the markup
    // too broadly.
    ProvenanceReport r = analyze(p);
    // Asks for unlikely_ai itself, so a page that merely falls short of likely_ai still fails.
    // That makes the test sensitive to small weights as well: a single weak item wrongly added to
    // an ordinary page can be enough to show up here, and the printed score tells how much was
    // added.
    EXPECT_EQ(r.verdict, Verdict::unlikely_ai) << int(r.score);
    // The slop level is a separate result from the verdict, and a page could pass one check and
    // fail the other. It has to be exactly zero even for the page with three identical cards and
    // for those with filler text, so ordinary template habits may not raise it by one step.
    EXPECT_EQ(r.slop.level, 0);
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
