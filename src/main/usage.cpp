#include "main/usage.h"

namespace quorvel::main {

// Printed verbatim; every line, the last included, ends with a newline.
const std::string_view kUsageText = R"usage(Quorvel: hides likely AI-built websites in search and shows the evidence, with local MCP for your LLM

USAGE:
    quorvel [--profile NAME] [URL]         Open the browser (optionally at URL)
    quorvel scan --file <PATH> [--url <URL>] [--json] [--ai] [--local-model <TAG>]
                                          Analyze a saved HTML file (Quorvel never
                                          fetches pages itself; save the page first)
    quorvel eval --gold <GOLD.jsonl> [--split NAME] [--json]
                                          Measure every verdict on a labeled gold set
    quorvel features --gold <GOLD.jsonl> [--out <FILE>]
                                          Write feature vectors for training
    quorvel corrections [--out <FILE>]     Export the verdicts you corrected, as JSONL
    quorvel mcp [AGENT OPTIONS]            Serve Quorvel to an MCP client over stdio
                                          (reuses your signed-in profile; starts the browser if needed)
    quorvel connect --config FILE list    List your configured third-party connectors
    quorvel connect --config FILE tools NAME --approve NAME:connect
                                         Discover a connector's tools
    quorvel connect --config FILE login NAME --approve NAME:login
                                         Authorize a remote connector in your browser
    quorvel --help

AGENT OPTIONS (let Playwright, MCP clients and scripts drive the browser):
    --headless            Hidden native browser, isolated profile and agent control
    --agent               Agent mode: control API on 127.0.0.1, separate profile
    --control-port <N>    Control API port (default: any free port; see control.json)
    --cdp-port <N>        Windows: open the DevTools protocol on 127.0.0.1:<N>
                          for Playwright's connectOverCDP
    --allow-sensitive     Let agents script sign-in pages and type passwords
    --main-profile        Use your own profile (the default for mcp)
    --separate-profile    MCP only: use the separate persistent agent profile

    --ai        Ask installed Qwen inside Quorvel (no provider key)
    --features  Add the feature vector to --json output

Set QUORVEL_MODEL to a tier 1 model bundle to use it instead of the one
installed in the Quorvel settings folder (see docs/local-detection.md).
)usage";

}  // namespace quorvel::main
