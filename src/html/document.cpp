#include "html/document.h"

#include <gumbo.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "html/flat_reading.h"
#include "html/nesting.h"
#include "html/parse_time_net.h"
#include "base/strings.h"
#include "text/utf8.h"

namespace quorvel::html {

namespace {

// Parse chunks are mapped on their own, outside malloc: a big page's parse would otherwise grow the malloc
// arena of the thread that parsed it, which keeps the freed space resident long after.
void* map_chunk(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void unmap_chunk(void* p, std::size_t size) { munmap(p, size); }

// The per-thread chunk pool is a list threaded through the free chunks themselves. Its head, count and
// closed flag are trivially destructible, so they stay usable while the thread (or the process) winds
// down; the reaper frees the chunks at thread exit, and a document destroyed after that frees directly.
constexpr std::size_t kPooledChunkLimit = 32;
constexpr std::size_t kPoolChunk = std::size_t{1} << 20;  // the arena's chunk size, the only size pooled
thread_local void* t_pool_head = nullptr;
thread_local std::size_t t_pool_count = 0;
thread_local bool t_pool_closed = false;

struct PoolReaper {
  ~PoolReaper() {
    while (t_pool_head != nullptr) {
      void* next = *static_cast<void**>(t_pool_head);
      unmap_chunk(t_pool_head, kPoolChunk);
      t_pool_head = next;
    }
    t_pool_count = 0;
    t_pool_closed = true;
  }
};
thread_local PoolReaper t_pool_reaper;

void pool_put(void* chunk) {
  if (t_pool_closed || t_pool_count >= kPooledChunkLimit) {
    unmap_chunk(chunk, kPoolChunk);
    return;
  }
  // Beyond what an ordinary page needs a pooled chunk keeps its mapping but not its pages, so a big page's
  // parse leaves no memory behind while the rest of its analysis runs; a later parse gets zeroed pages.
  if (t_pool_count >= kParseChunksKept) madvise(chunk, kPoolChunk, MADV_DONTNEED);
  (void)&t_pool_reaper;  // constructs the reaper for this thread
  *static_cast<void**>(chunk) = t_pool_head;
  t_pool_head = chunk;
  ++t_pool_count;
}

void* pool_take() {
  if (t_pool_head == nullptr) return nullptr;
  void* chunk = t_pool_head;
  t_pool_head = *static_cast<void**>(chunk);
  --t_pool_count;
  return chunk;
}

}  // namespace

void release_parse_chunks(std::size_t keep) {
  while (t_pool_count > keep) unmap_chunk(pool_take(), kPoolChunk);
}

std::size_t pooled_parse_chunks() { return t_pool_count; }

namespace {

// Bump allocator for one parse. Gumbo frees node by node and recursively; with the arena nothing is freed
// until the whole document goes, in one step and without walking the tree. A parse that asks for more than
// its budget is abandoned by jumping back out of the parser: gumbo holds no resources besides this memory.
class Arena {
 public:
  // Every chunk is at least kChunk / 4 bytes, so the budget bounds how many there can be; reserving that many
  // up front keeps the chunk list from allocating (and perhaps throwing) while the parser runs.
  Arena(std::size_t budget, std::chrono::nanoseconds cpu_limit)
      : budget_(budget), deadline_ns_(thread_cpu_ns() + static_cast<std::uint64_t>(cpu_limit.count())) {
    chunks_.reserve(budget / (kChunk / 4) + 2);
    chunk_sizes_.reserve(chunks_.capacity());
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      if (chunk_sizes_[i] == kChunk) {
        pool_put(chunks_[i]);
      } else {
        unmap_chunk(chunks_[i], chunk_sizes_[i]);
      }
    }
  }

  void* allocate(std::size_t size) {
    // The tree builder allocates for every token, so this is a steady place to check the clock.
    if ((++calls_ & 1023) == 0 && thread_cpu_ns() > deadline_ns_) {
      timed_out_ = true;
      std::longjmp(*jump_, 1);
    }
    size = (size + 15) & ~std::size_t{15};
    if (size > left_) {
      std::size_t chunk = size > kChunk / 4 ? size : kChunk;
      if (used_ + chunk > budget_) {
        over_budget_ = true;
        std::longjmp(*jump_, 1);
      }
      void* c = chunk == kChunk ? pool_take() : nullptr;
      if (c == nullptr) c = map_chunk(chunk);
      if (c == nullptr) {
        over_budget_ = true;
        std::longjmp(*jump_, 1);
      }
      chunks_.push_back(c);
      chunk_sizes_.push_back(chunk);
      used_ += chunk;
      if (size > kChunk / 4) return c;  // a large block of its own; the current chunk stays in use
      next_ = static_cast<char*>(c);
      left_ = chunk;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

  std::size_t used() const { return used_; }
  bool over_budget() const { return over_budget_; }
  bool timed_out() const { return timed_out_; }
  void set_jump(std::jmp_buf* j) { jump_ = j; }

 private:
  static constexpr std::size_t kChunk = kPoolChunk;

  static std::uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  }

  std::size_t budget_;
  std::size_t used_ = 0;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  bool over_budget_ = false;
  bool timed_out_ = false;
  std::uint64_t deadline_ns_;
  std::uint64_t calls_ = 0;
  std::vector<void*> chunks_;
  std::vector<std::size_t> chunk_sizes_;
  std::jmp_buf* jump_ = nullptr;
};

void* arena_allocate(void* userdata, size_t size) { return static_cast<Arena*>(userdata)->allocate(size); }
void arena_free(void*, void*) {}

// Kept free of C++ objects with destructors: the longjmp out of the parser lands here.
GumboOutput* guarded_parse(Arena* arena, const char* data, std::size_t size) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_free;
  options.userdata = arena;
  options.max_errors = 0;  // the parse errors are not used; don't keep them
  std::jmp_buf jump;
  arena->set_jump(&jump);
  if (setjmp(jump) != 0) {
    arena->set_jump(nullptr);
    return nullptr;
  }
  GumboOutput* out = gumbo_parse_with_options(&options, data, size);
  arena->set_jump(nullptr);
  return out;
}

using detail::NodeRec;
static_assert(detail::kUnknownTag == GUMBO_TAG_UNKNOWN);

}  // namespace

struct Document::Impl {
  std::unique_ptr<Arena> arena;
  std::optional<detail::FlatReading> flat;  // the buffers of a flat reading
  const char* over_budget = nullptr;  // why the pre-pass asked for the strict reading
  bool out_of_memory = false;        // the last tree builder run passed its memory budget
  std::size_t last_markup_size = 0;  // the markup it was given
  std::string refusal;
  std::vector<NodeRec> nodes;
  std::vector<Attribute> attrs;
  // The elements grouped by tag, each group in document order: group t is
  // by_tag[tag_start[t] .. tag_start[t + 1]).
  std::vector<std::uint32_t> tag_start;
  std::vector<NodeId> by_tag;
  std::unordered_set<std::string> names;  // lower-cased names of unknown tags
  std::unique_ptr<char[]> strings;        // the texts and attributes of a tree builder's tree
  ParseStats stats;

  std::string_view intern_name(std::string_view raw) {
    return *names.insert(base::ascii_lower(raw)).first;
  }

  std::string_view element_name(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    if (piece.data == nullptr || piece.length == 0) return intern_name("");
    gumbo_tag_from_original_text(&piece);
    return intern_name(std::string_view(piece.data, piece.length));
  }

  // Makes every node deeper than `max_depth` a following sibling of its ancestor at that depth. Document
  // order and every subtree range above the cut stay as they are; only links below it change.
  void flatten_beyond(std::size_t max_depth) {
    bool deep = false;
    for (const NodeRec& r : nodes)
      if (r.depth > max_depth) deep = true;
    if (!deep) return;
    for (NodeId n = 1; n < nodes.size(); ++n) {
      NodeRec& r = nodes[n];
      NodeId p = r.parent;
      if (nodes[p].depth >= max_depth) p = nodes[p].parent;  // the parent sits at the cut: join it as sibling
      r.parent = p;
      r.depth = nodes[p].depth + 1;
      if (r.depth >= max_depth) r.subtree_end = n + 1;
      r.first_child = kNoNode;
      r.next_sibling = kNoNode;
    }
    nodes[0].first_child = kNoNode;
    std::vector<NodeId> last_child(nodes.size(), kNoNode);
    for (NodeId n = 1; n < nodes.size(); ++n) {
      NodeId p = nodes[n].parent;
      if (last_child[p] == kNoNode) {
        nodes[p].first_child = n;
      } else {
        nodes[last_child[p]].next_sibling = n;
      }
      last_child[p] = n;
    }
    stats.tree_flattened = true;
  }

  // Copies every text, comment and attribute of the built tree into one buffer of the document's own, so
  // the parser's memory, many times the markup's size, goes as soon as the tree is built rather than with
  // the document. A view that was null stays null; an empty one stays empty.
  void own_strings() {
    std::size_t total = 0;
    for (const NodeRec& r : nodes) total += r.data.size();
    for (const Attribute& a : attrs) total += a.name.size() + a.value.size();
    strings = std::make_unique<char[]>(total + 1);
    char* at = strings.get();
    char* const empty = strings.get() + total;
    auto own = [&](std::string_view& v) {
      if (v.data() == nullptr) return;
      if (v.empty()) {
        v = std::string_view(empty, 0);
        return;
      }
      std::memcpy(at, v.data(), v.size());
      v = std::string_view(at, v.size());
      at += v.size();
    };
    for (NodeRec& r : nodes) own(r.data);
    for (Attribute& a : attrs) {
      own(a.name);
      own(a.value);
    }
  }

  std::chrono::nanoseconds time_limit = kParseTimeLimit;
  bool try_tree_builder(std::string_view input, const detail::NestingLimits& limits);
  void build_flat(std::string_view input);

  // Copies the gumbo tree into `nodes` in document order, with an explicit stack.
  void build(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      NodeId id;
      unsigned next_child;
      NodeId last_child;
    };
    std::vector<Frame> stack;
    nodes.push_back(NodeRec{});
    stack.push_back({root, 0, 0, kNoNode});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector* children = nullptr;
      if (f.node->type == GUMBO_NODE_DOCUMENT) {
        children = &f.node->v.document.children;
      } else if (f.node->type == GUMBO_NODE_ELEMENT || f.node->type == GUMBO_NODE_TEMPLATE) {
        children = &f.node->v.element.children;
      }
      if (children == nullptr || f.next_child >= children->length) {
        nodes[f.id].subtree_end = static_cast<NodeId>(nodes.size());
        stack.pop_back();
        continue;
      }
      if (nodes.size() >= kMaxDocumentNodes) {
        // The rest of the page is not read; every element still open ends here.
        stats.nodes_capped = true;
        for (const Frame& open : stack) nodes[open.id].subtree_end = static_cast<NodeId>(nodes.size());
        break;
      }
      const auto* child = static_cast<const GumboNode*>(children->data[f.next_child++]);
      auto id = static_cast<NodeId>(nodes.size());
      NodeRec rec;
      rec.parent = f.id;
      rec.depth = nodes[f.id].depth + 1;
      switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& el = child->v.element;
          rec.kind = NodeKind::element;
          rec.tag = static_cast<std::int16_t>(el.tag);
          rec.ns = el.tag_namespace == GUMBO_NAMESPACE_SVG      ? Namespace::svg
                   : el.tag_namespace == GUMBO_NAMESPACE_MATHML ? Namespace::mathml
                                                                : Namespace::html;
          rec.name = element_name(el);
          rec.attr_begin = static_cast<std::uint32_t>(attrs.size());
          for (unsigned a = 0; a < el.attributes.length; ++a) {
            const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[a]);
            attrs.push_back({attr->name ? std::string_view(attr->name) : std::string_view(),
                             attr->value ? std::string_view(attr->value) : std::string_view()});
          }
          rec.attr_count = static_cast<std::uint32_t>(attrs.size()) - rec.attr_begin;
          break;
        }
        case GUMBO_NODE_COMMENT:
          rec.kind = NodeKind::comment;
          rec.data = child->v.text.text ? std::string_view(child->v.text.text) : std::string_view();
          break;
        default:  // text, white space, CDATA
          rec.kind = NodeKind::text;
          rec.data = child->v.text.text ? std::string_view(child->v.text.text) : std::string_view();
          break;
      }
      rec.subtree_end = id + 1;
      nodes.push_back(rec);
      // `f` may dangle after the push below; update the parent links first.
      if (f.last_child == kNoNode) {
        nodes[f.id].first_child = id;
      } else {
        nodes[f.last_child].next_sibling = id;
      }
      f.last_child = id;
      if (rec.kind == NodeKind::element) stack.push_back({child, id, 0, kNoNode});
    }
  }
};

namespace {
// The index group of a node's tag; any number outside gumbo's tags joins the unknown ones.
std::size_t tag_group(std::int16_t tag) {
  return tag >= 0 && tag < GUMBO_TAG_UNKNOWN ? static_cast<std::size_t>(tag) : std::size_t{GUMBO_TAG_UNKNOWN};
}
}  // namespace

Document::Document(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), nodes_(impl_->nodes.data()), size_(impl_->nodes.size()), attrs_(impl_->attrs.data()) {
  // Counting, then filling in document order (a stable counting sort by tag).
  std::vector<std::uint32_t>& start = impl_->tag_start;
  start.assign(GUMBO_TAG_UNKNOWN + 2, 0);
  for (const NodeRec& r : impl_->nodes)
    if (r.kind == NodeKind::element) ++start[tag_group(r.tag) + 1];
  for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  impl_->by_tag.resize(start.back());
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (NodeId n = 0; n < size_; ++n)
    if (nodes_[n].kind == NodeKind::element) impl_->by_tag[next[tag_group(nodes_[n].tag)]++] = n;
}
Document::Document(Document&& o) noexcept
    : impl_(std::move(o.impl_)),
      nodes_(std::exchange(o.nodes_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      attrs_(std::exchange(o.attrs_, nullptr)) {}
Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    impl_ = std::move(o.impl_);
    nodes_ = std::exchange(o.nodes_, nullptr);
    size_ = std::exchange(o.size_, 0);
    attrs_ = std::exchange(o.attrs_, nullptr);
  }
  return *this;
}
Document::~Document() = default;

namespace {

detail::NestingLimits full_limits() {
  detail::NestingLimits l;
  l.max_depth = kMaxNestingDepth;
  l.max_attributes = kMaxAttributesPerTag;
  l.max_active_formatting = kMaxActiveFormatting;
  l.formatting_work = kFormattingWork;
  l.depth_work = kNestingWork;
  l.max_nodes = kMaxDocumentNodes;
  return l;
}

detail::NestingLimits strict_limits() {
  detail::NestingLimits l;
  l.max_depth = kStrictNestingDepth;
  l.max_attributes = kMaxAttributesPerTag;
  l.max_active_formatting = 0;  // links only: at most one of them waits to be recreated at a time
  l.max_nodes = kMaxDocumentNodes;
  return l;
}

}  // namespace

// One run of the tree builder over the pre-pass's markup; false (with the reason) when it was abandoned.
bool Document::Impl::try_tree_builder(std::string_view input, const detail::NestingLimits& limits) {
  detail::NestingResult nesting = detail::cap_nesting(input, limits);
  stats.max_depth = std::max(stats.max_depth, nesting.max_depth);
  stats.flattened_tags = nesting.flattened_tags;
  stats.closed_at_cap = nesting.closed_at_cap;
  stats.trimmed_attribute_tags = nesting.trimmed_attribute_tags;
  stats.dropped_formatting_tags = nesting.dropped_formatting_tags;
  stats.dropped_end_tags = nesting.dropped_end_tags;
  if (nesting.cut_at != std::string_view::npos) stats.nodes_capped = true;
  if (nesting.over_budget != nullptr) {
    over_budget = nesting.over_budget;
    return false;
  }
  std::string_view markup = nesting.rewritten ? std::string_view(*nesting.rewritten) : input;
  // Markup the last attempt was refused for lack of memory on goes the same way again.
  if (out_of_memory && markup.size() == last_markup_size) return false;
  last_markup_size = markup.size();
  const std::size_t budget = kParseMemoryFloor + kParseMemoryFactor * markup.size();
  arena = std::make_unique<Arena>(budget, time_limit);
  GumboOutput* out = guarded_parse(arena.get(), markup.data(), markup.size());
  if (out == nullptr) {
    out_of_memory = !arena->timed_out();
    stats.time_limit = stats.time_limit || arena->timed_out();
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_limit).count();
    refusal = arena->timed_out() ? "it took more than " + std::to_string(limit_ms) + " ms of processor time"
                                 : "it needed more than " + std::to_string(budget >> 20) + " MB";
    stats.arena_bytes = std::max(stats.arena_bytes, arena->used());
    arena.reset();
    return false;
  }
  // One node per tag or text run at most, roughly: reserving up front saves regrowing the arrays.
  std::size_t tags = 0;
  for (char c : markup) tags += c == '<';
  nodes.reserve(2 * tags + 8);
  build(out->document);
  stats.arena_bytes = arena->used();
  own_strings();
  arena.reset();
  return true;
}

void Document::Impl::build_flat(std::string_view input) {
  flat = detail::read_flat(input, kStrictNestingDepth, kMaxAttributesPerTag);
  std::vector<detail::FlatNode>& in = flat->nodes;
  if (in.size() > kMaxDocumentNodes) {
    in.resize(kMaxDocumentNodes);  // parents come before their children, so the rest stays whole
    stats.nodes_capped = true;
  }
  nodes.resize(in.size());
  attrs = flat->attrs;
  std::vector<NodeId> last_child(in.size(), kNoNode);
  for (NodeId n = 0; n < in.size(); ++n) {
    const detail::FlatNode& f = in[n];
    NodeRec& r = nodes[n];
    r.kind = f.kind;
    r.tag = static_cast<std::int16_t>(f.kind == NodeKind::element ? f.tag : GUMBO_TAG_UNKNOWN);
    r.ns = f.ns;
    r.parent = f.parent;
    r.name = f.name;
    r.data = f.data;
    r.attr_begin = f.attr_begin;
    r.attr_count = f.attr_count;
    r.subtree_end = n + 1;
    if (n == 0) continue;
    r.depth = nodes[f.parent].depth + 1;
    if (last_child[f.parent] == kNoNode) {
      nodes[f.parent].first_child = n;
    } else {
      nodes[last_child[f.parent]].next_sibling = n;
    }
    last_child[f.parent] = n;
  }
  // Descendants follow their ancestors, so one backward pass carries every subtree's end up to its root.
  for (NodeId n = static_cast<NodeId>(in.size()); n-- > 1;) {
    NodeRec& p = nodes[nodes[n].parent];
    p.subtree_end = std::max(p.subtree_end, nodes[n].subtree_end);
  }
}

namespace {
thread_local std::optional<std::chrono::nanoseconds> t_time_limit;
}  // namespace

ScopedParseTimeLimit::ScopedParseTimeLimit(std::chrono::nanoseconds limit) : previous_(t_time_limit) {
  t_time_limit = limit;
}
ScopedParseTimeLimit::~ScopedParseTimeLimit() { t_time_limit = previous_; }

base::Result<Document> Document::parse(std::string_view html) {
  auto impl = std::make_unique<Impl>();
  impl->time_limit = t_time_limit.value_or(kParseTimeLimit);
  std::string repaired;
  std::string_view input = html;
  if (!text::is_valid_utf8(input)) {
    repaired = text::repair_utf8(input);
    input = repaired;
  }
  ParseStats& stats = impl->stats;
  if (!impl->try_tree_builder(input, full_limits())) {
    stats.given_up = impl->over_budget != nullptr ? std::string(impl->over_budget)
                                                   : "the tree builder gave up: " + impl->refusal;
    stats.mode = ParseMode::strict;
    impl->over_budget = nullptr;
    // A parse that ran into the time net is not tried again: the strict reading might cost as much.
    if (stats.time_limit || !impl->try_tree_builder(input, strict_limits())) {
      stats.mode = ParseMode::flat;
      impl->build_flat(input);
    }
  }
  impl->flatten_beyond(kMaxTreeDepth);
  return Document(std::move(impl));
}

Document Document::read_flat(std::string_view html) {
  auto impl = std::make_unique<Impl>();
  std::string repaired;
  std::string_view input = html;
  if (!text::is_valid_utf8(input)) {
    repaired = text::repair_utf8(input);
    input = repaired;
  }
  impl->stats.mode = ParseMode::flat;
  impl->build_flat(input);
  impl->flatten_beyond(kMaxTreeDepth);
  return Document(std::move(impl));
}

Document Document::empty() {
  auto doc = parse("");
  if (!doc) throw std::bad_alloc();
  return std::move(*doc);
}

void Document::append_text_content(NodeId n, std::string& out) const {
  const auto& nodes = impl_->nodes;
  NodeId end = nodes[n].subtree_end;
  for (NodeId i = n; i < end; ++i)
    if (nodes[i].kind == NodeKind::text) out.append(nodes[i].data);
}

std::string Document::text_content(NodeId n) const {
  std::string out;
  append_text_content(n, out);
  return out;
}

NodeId Document::first_element_named(std::string_view lower_name) const {
  const auto& nodes = impl_->nodes;
  for (NodeId i = 0; i < nodes.size(); ++i)
    if (nodes[i].kind == NodeKind::element && nodes[i].name == lower_name) return i;
  return kNoNode;
}

std::span<const NodeId> Document::elements_with_tag(int tag) const {
  if (tag < 0 || tag > GUMBO_TAG_UNKNOWN) return {};
  const std::vector<std::uint32_t>& start = impl_->tag_start;
  return std::span<const NodeId>(impl_->by_tag.data() + start[tag], start[tag + 1] - start[tag]);
}

const ParseStats& Document::stats() const { return impl_->stats; }

}  // namespace quorvel::html
