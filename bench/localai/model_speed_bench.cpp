// Makes a 0.8 B-parameter stand-in of the built-in model (llama layout, the Qwen vocabulary, Q4_0), then
// measures prompt and generation tokens per second with the runtime's settings (4+4 threads, 64-token
// batches, no GPU) through the adapter, and the same with llama-bench from the same llama.cpp source.
// Three figures, each against llama-bench's counterpart: the prompt (pp), generation from an empty context
// (tg), and the runtime's own loop, greedy sampling after the prompt (llama-bench's tg at that depth).
// Each round runs ours, then llama-bench, so both see the same moment of a shared, noisy machine; the
// ratios are taken round by round and their median printed with the spread. A warm-up round goes first,
// as llama-bench warms up before it measures. Needs about 3 GB of memory and disk while it makes the model.
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "localai/llama_adapter.h"
#include "localai/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using quorvel::localai::llama::Session;
using quorvel::localai::llama::Token;

// Prompt tokens, generated tokens and rounds; the command line may give others (a busy machine takes long).
int prompt_tokens = 512;
int gen_tokens = 128;
int rounds = 9;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each round shows as it ends
  if (argc == 4) {
    prompt_tokens = std::max(1, std::atoi(argv[1]));
    gen_tokens = std::max(1, std::atoi(argv[2]));
    rounds = std::max(1, std::atoi(argv[3]));
  }
  // Both must fit the runtime's 1,536-token context.
  prompt_tokens = std::min(prompt_tokens, 1024);
  gen_tokens = std::min(gen_tokens, 256);
  fs::path dir = fs::temp_directory_path() / ("quorvel-speed-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path f32 = dir / "standin-f32.gguf";
  fs::path q4 = dir / "standin-q4_0.gguf";
  std::printf("making the stand-in model...\n");
  quorvel::test::ModelShape shape{1024, 3584, 24, 16, false};
  (void)quorvel::test::make_steered_model(f32, "a", shape);
  llama_model_quantize_params qp = llama_model_quantize_default_params();
  qp.ftype = LLAMA_FTYPE_MOSTLY_Q4_0;
  qp.nthread = 4;
  if (llama_model_quantize(f32.c_str(), q4.c_str(), &qp) != 0) {
    std::fprintf(stderr, "quantizing failed\n");
    return 1;
  }
  fs::remove(f32);
  std::printf("stand-in: %.0f MB\n", static_cast<double>(fs::file_size(q4)) / 1e6);

  (void)quorvel::localai::llama::backend_once();
  auto model = quorvel::localai::llama::load_model(q4.string(), false);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  std::vector<Token> prompt(prompt_tokens);
  for (int i = 0; i < prompt_tokens; ++i) prompt[static_cast<std::size_t>(i)] = 1000 + (i * 37) % 50000;
  Session::Options options;
  options.n_ctx = 1536;
  auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  // One round of ours, as the runtime runs: every figure in a fresh session. pp: the prompt; tg: token after
  // token from position 0 without sampling (what llama-bench's tg does); after_prompt: greedy sampling
  // and decoding after the prompt, the runtime's real answer loop.
  struct Figures {
    double pp = 0, tg = 0, after_prompt = 0, sampling_ms = 0;
  };
  auto ours = [&]() -> std::optional<Figures> {
    Figures f;
    auto a = Session::open(*model->get(), options, "");
    if (!a) return std::nullopt;
    auto t0 = std::chrono::steady_clock::now();
    if (!(*a)->decode_prompt(prompt, [] { return std::string(); })) return std::nullopt;
    auto t1 = std::chrono::steady_clock::now();
    f.pp = prompt_tokens / seconds(t0, t1);
    double sampling = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < gen_tokens; ++i) {
      auto s0 = std::chrono::steady_clock::now();
      Token t = (*a)->sample();
      sampling += seconds(s0, std::chrono::steady_clock::now());
      if (!(*a)->decode_next(t)) return std::nullopt;
    }
    t1 = std::chrono::steady_clock::now();
    f.after_prompt = gen_tokens / seconds(t0, t1);
    f.sampling_ms = sampling * 1000 / gen_tokens;
    a->reset();
    auto b = Session::open(*model->get(), options, "");
    if (!b) return std::nullopt;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < gen_tokens; ++i)
      if (!(*b)->decode_next(prompt[static_cast<std::size_t>(i) % prompt.size()])) return std::nullopt;
    t1 = std::chrono::steady_clock::now();
    f.tg = gen_tokens / seconds(t0, t1);
    return f;
  };
  // llama-bench: pp and tg from an empty context, then tg at the prompt's depth; one repetition each
  // after its own warm-up.
  const std::string common = std::string(QUORVEL_LLAMA_BENCH) + " -m '" + q4.string() + "' -b 64 -ub 64 -t 4 -ngl 0 -r 1 -o json";
  const std::string empty_context = common + " -p " + std::to_string(prompt_tokens) + " -n " + std::to_string(gen_tokens);
  const std::string at_depth = common + " -p 0 -n " + std::to_string(gen_tokens) + " -d " + std::to_string(prompt_tokens);
  auto theirs = [&]() -> std::optional<Figures> {
    Figures f;
    for (const std::string* cmd : {&empty_context, &at_depth}) {
      auto parsed = nlohmann::json::parse(run(*cmd + " 2>/dev/null"), nullptr, false);
      if (!parsed.is_array() || parsed.empty()) return std::nullopt;
      for (const auto& row : parsed) {
        double ts = row.value("avg_ts", 0.0);
        if (row.value("n_prompt", 0) > 0) f.pp = ts;
        else if (row.value("n_depth", 0) > 0) f.after_prompt = ts;
        else if (row.value("n_gen", 0) > 0) f.tg = ts;
      }
    }
    if (f.pp <= 0 || f.tg <= 0 || f.after_prompt <= 0) return std::nullopt;
    return f;
  };

  if (!ours()) return 1;  // warm-up
  std::vector<double> sampling, pp, tg, after, ref_pp, ref_tg, ref_after, r_pp, r_tg, r_after;
  for (int r = 0; r < rounds; ++r) {
    auto a = ours();
    if (!a) return 1;
    auto b = theirs();
    if (!b) {
      std::fprintf(stderr, "llama-bench did not run (build it with scripts/build-llama --with-bench)\n");
      fs::remove_all(dir);
      return 1;
    }
    pp.push_back(a->pp), tg.push_back(a->tg), after.push_back(a->after_prompt);
    ref_pp.push_back(b->pp), ref_tg.push_back(b->tg), ref_after.push_back(b->after_prompt);
    r_pp.push_back(a->pp / b->pp), r_tg.push_back(a->tg / b->tg), r_after.push_back(a->after_prompt / b->after_prompt);
    sampling.push_back(a->sampling_ms);
    std::printf("round %d: runtime %.1f / %.1f / %.1f t/s, llama-bench %.1f / %.1f / %.1f t/s (pp / tg / after prompt)\n",
                r + 1, a->pp, a->tg, a->after_prompt, b->pp, b->tg, b->after_prompt);
  }
  fs::remove_all(dir);
  auto line = [&](const char* name, const std::vector<double>& mine, const std::vector<double>& ref,
                  const std::vector<double>& ratio) {
    auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    std::printf("%-34s runtime %6.1f t/s, llama-bench %6.1f t/s, ratio %.3f (rounds %.3f to %.3f)\n", name,
                median(mine), median(ref), median(ratio), *lo, *hi);
  };
  std::printf("medians of %d rounds (%d prompt tokens, %d generated):\n", rounds, prompt_tokens, gen_tokens);
  line("prompt (pp)", pp, ref_pp, r_pp);
  line("generation, empty context (tg)", tg, ref_tg, r_tg);
  line("generation after the prompt", after, ref_after, r_after);
  std::printf("  (ours samples each token, %.2f ms of its %.1f ms; llama-bench's tg does not sample)\n", median(sampling),
              1000 / median(after));
  return 0;
}
