// Makes a 0.8 B-parameter stand-in of the built-in model (llama layout, the Qwen vocabulary, Q4_0), then
// measures prompt and generation tokens per second with the runtime's settings (4+4 threads, 64-token
// batches, no GPU) through the adapter, and the same with llama-bench from the same llama.cpp source.
// Prints medians of five interleaved rounds and the ratios. Needs about 3 GB of memory and disk while it
// makes the model.
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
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
int rounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  // Measured as llama-bench does: the prompt in a fresh context, generation in another fresh context
  // (token after token from position 0, no sampling); then the runtime's real loop, greedy sampling after
  // the 512-token prompt, for the record.
  // Each round measures the runtime, then one llama-bench repetition (after its warm-up), so both see the
  // same moment of a shared, noisy machine.
  std::vector<double> pp, tg, real, ref_pp, ref_tg;
  Session::Options options;
  options.n_ctx = 1536;
  auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  const std::string reference = std::string(QUORVEL_LLAMA_BENCH) + " -m '" + q4.string() + "' -p " +
                                std::to_string(prompt_tokens) + " -n " + std::to_string(gen_tokens) +
                                " -b 64 -ub 64 -t 4 -ngl 0 -r 1 -o json 2>/dev/null";
  for (int r = 0; r < rounds; ++r) {
    auto a = Session::open(*model->get(), options, "");
    if (!a) return 1;
    auto t0 = std::chrono::steady_clock::now();
    if (!(*a)->decode_prompt(prompt, [] { return std::string(); })) return 1;
    auto t1 = std::chrono::steady_clock::now();
    pp.push_back(prompt_tokens / seconds(t0, t1));
    auto b = Session::open(*model->get(), options, "");
    if (!b) return 1;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < gen_tokens; ++i)
      if (!(*b)->decode_next(prompt[static_cast<std::size_t>(i) % prompt.size()])) return 1;
    t1 = std::chrono::steady_clock::now();
    tg.push_back(gen_tokens / seconds(t0, t1));
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < gen_tokens; ++i) {
      Token t = (*a)->sample();
      if (!(*a)->decode_next(t)) return 1;
    }
    t1 = std::chrono::steady_clock::now();
    real.push_back(gen_tokens / seconds(t0, t1));

    auto parsed = nlohmann::json::parse(run(reference), nullptr, false);
    if (!parsed.is_array() || parsed.size() < 2) {
      std::fprintf(stderr, "llama-bench did not run (build it with scripts/build-llama --with-bench)\n");
      fs::remove_all(dir);
      return 1;
    }
    for (const auto& row : parsed) {
      if (row.value("n_prompt", 0) > 0) ref_pp.push_back(row.value("avg_ts", 0.0));
      if (row.value("n_gen", 0) > 0) ref_tg.push_back(row.value("avg_ts", 0.0));
    }
    std::printf("round %d: runtime %.1f / %.1f t/s, llama-bench %.1f / %.1f t/s (prompt / generation)\n", r + 1,
                pp.back(), tg.back(), ref_pp.back(), ref_tg.back());
  }
  fs::remove_all(dir);
  double ours_pp = median(pp), ours_tg = median(tg), theirs_pp = median(ref_pp), theirs_tg = median(ref_tg);
  std::printf("runtime:     prompt %.1f t/s, generation %.1f t/s (medians of %d)\n", ours_pp, ours_tg, rounds);
  std::printf("runtime, greedy sampling after the prompt: %.1f t/s\n", median(real));
  std::printf("llama-bench: prompt %.1f t/s, generation %.1f t/s (medians of %d)\n", theirs_pp, theirs_tg, rounds);
  std::printf("ratio runtime/llama-bench: prompt %.3f, generation %.3f\n", ours_pp / theirs_pp, ours_tg / theirs_tg);
  return 0;
}
