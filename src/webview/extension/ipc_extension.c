/* The web-process side of the "ipc" channel. WebKit loads this module into every web process of the
 * browser. For each document of each frame of a view that has an ipc handler, it defines
 * window.webkit.messageHandlers.ipc.postMessage as a native function given to that document, so a
 * message always travels with the address, origin and main-frame flag of the document that received the
 * function. A frame outlives its documents, so the function is bound to the document, not the frame: a
 * function kept from a document that is gone (its frame shows another document, or the frame was removed)
 * sends nothing while another document is shown (one restored from the back-forward cache is shown again).
 * A sub-frame cannot pose as the main frame, nor an old document as the new one.
 *
 * Nothing a document's functions hold keeps that document or its frame alive: the function lives in the
 * document, so a strong reference from it to the frame or to one of the document's worlds would make a
 * cycle the collector cannot see, and a page that adds and removes frames would keep every one of them.
 * The function holds its frame weakly and its document by number; the number is kept in the document's
 * host world, where page scripts cannot reach it, and asked again whenever the function is called.
 *
 * The function is given twice per document: to the page's own world and to the browser's page world
 * (QUORVEL_PAGE_WORLD), each post flagged with the world it came from, so the browser can tell its own
 * scripts' reports from anything the page's scripts make up.
 *
 * Only text bodies are forwarded, as the user message QUORVEL_IPC_MESSAGE.
 *
 * The browser's world of a main frame also gets ipc.frameDocuments(): the documents of the page's frames of
 * its own site, as that world's own objects, among them those of another origin (login.example.com framed
 * by www.example.com), which that world cannot reach through the frames themselves. The page scan reads them
 * with the page, so a sign-in form in such a frame is judged with the page it sits in. Frames of another
 * site are never read into the page: ipc.otherSiteDocuments() gives those apart, for the page scan to judge
 * one that covers the page's view under its own address.
 *
 * Closed shadow roots: before any script of a document runs, its page world gets the wrappers of
 * ui/page/shadow_roots.js, which hand each closed root (and each ElementInternals) to a keeper in the
 * document's host world; the keeper holds them weakly. The browser's world of a main frame gets
 * ipc.shadowRoots(): those roots of the page and of its frames of its own site, as that world's own
 * objects, so the page scan and the agent's snapshot read them as they read open roots. The wrappers hand
 * over the open roots that scripts attach as well (given apart, as the list's `open`): the scan finds them
 * without walking a page of millions of elements.
 *
 * Form fields: the engine tells the extension of every form control it associates with a document of the
 * page (its form manager's notice), wherever it stands: in any shadow root, however the root was made, in a
 * frame of any origin. The browser's world of each document keeps the input fields among them, and that of
 * a main frame gets ipc.formFields(): those of the page and of all its frames, so a sign-in field the page
 * scan could not find by walking is known all the same.
 *
 * A held page (QUORVEL_HOLD_MESSAGE: blocked after it was shown) sends no request but the load of its own
 * address, and its page world's WebSocket send (ui/page/held_sockets.js) keeps back what it sends on its
 * open sockets until the page is let go.
 */
#include <malloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jsc/jsc.h>
#include <libpsl.h>
#include <webkit/webkit-web-process-extension.h>

#include "held_sockets_script.h"
#include "protocol.h"
#include "shadow_roots_script.h"

static WebKitScriptWorld *host_world;
static WebKitScriptWorld *page_world;
static GQuark frames_quark;
static GQuark held_quark;
/* The page's main frame, held weakly: the frame whose browser world runs the page scan. */
static GQuark main_frame_quark;
/* The number the last new document got; each document's host world keeps its own under this name. */
static guint64 last_document;
#define DOCUMENT_NUMBER "__quorvelDocument"
/* The host world's lister of a document's kept closed shadow roots. */
#define SHADOW_LIST "__quorvelShadowRoots"
/* The host world's function that sends what a document's sockets kept back while its page was held. */
#define SOCKETS_LET_GO "__quorvelSocketsLetGo"

/* Sub-frame documents of a page kept track of at once, the count from which those gone are looked for at each
 * new one, and frame documents given out in one call. */
#define MAX_TRACKED_FRAMES 256
#define PRUNED_FRAMES 16
#define MAX_FRAME_DOCUMENTS 64
/* Closed shadow roots given out in one call of ipc.shadowRoots(). */
#define MAX_SHADOW_ROOTS 256
/* Form fields given out in one call of ipc.formFields(). */
#define MAX_FORM_FIELDS 1024
/* The browser world's keeper and lister of a document's fields the engine associated. */
#define FIELD_KEEP "__quorvelKeepField"
#define FIELD_LIST "__quorvelFormFields"

typedef struct {
  WebKitWebProcessExtension *extension;
  guint64 page_id;
  GWeakRef frame;
  guint64 document;       /* the number of the document the function was given to */
  gboolean main_frame;
  gboolean browser_world; /* given to the browser's page world, not the page's own */
  gboolean other_sites;   /* a frame-document reader: those of other sites than the page's, not of its own */
} PostTarget;

static void post_target_free(gpointer data) {
  PostTarget *target = data;
  g_weak_ref_clear(&target->frame);
  g_free(target);
}

/* Evaluated in a document's host world: its number, address and origin, or null once it has left its
 * frame. */
static const char kDocumentInfo[] =
    "(function () { if (document.defaultView === null) return null;"
    " return [globalThis." DOCUMENT_NUMBER ", document.URL, String(origin)]; })()";

/* Runs a script in one world of a document; NULL when it threw. */
static JSCValue *evaluate_in(JSCContext *context, const char *script) {
  JSCValue *value = jsc_context_evaluate(context, script, -1);
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    g_clear_object(&value);
  }
  return value;
}

static char *string_at(JSCValue *array, guint index) {
  JSCValue *item = jsc_value_object_get_property_at_index(array, index);
  char *text = item && jsc_value_is_string(item) ? jsc_value_to_string(item) : NULL;
  g_clear_object(&item);
  return text;
}

/* The address and origin (either may be NULL when not given) of document `document` of `frame`, when the
 * frame shows it now: FALSE once the frame is gone, shows another document, or the document left it. A
 * document that comes back from the back-forward cache keeps its host world, and so its number. */
static gboolean document_shown(WebKitFrame *frame, guint64 document, char **uri, char **origin) {
  if (uri) *uri = NULL;
  if (origin) *origin = NULL;
  if (!frame) return FALSE;
  JSCContext *host = webkit_frame_get_js_context_for_script_world(frame, host_world);
  if (!host) return FALSE;
  JSCValue *info = evaluate_in(host, kDocumentInfo);
  g_object_unref(host);
  gboolean shown = FALSE;
  if (info && jsc_value_is_array(info)) {
    JSCValue *number = jsc_value_object_get_property_at_index(info, 0);
    shown = number && jsc_value_is_number(number) && (guint64)jsc_value_to_double(number) == document;
    g_clear_object(&number);
  }
  if (shown && uri) *uri = string_at(info, 1);
  if (shown && origin) *origin = string_at(info, 2);
  g_clear_object(&info);
  return shown;
}

static void post_message(JSCValue *body, gpointer user_data) {
  PostTarget *target = user_data;
  if (!body || !jsc_value_is_string(body)) return; /* objects, numbers, null: dropped */
  WebKitWebPage *page = webkit_web_process_extension_get_page(target->extension, target->page_id);
  if (!page) return;
  WebKitFrame *frame = g_weak_ref_get(&target->frame);
  char *uri = NULL, *origin = NULL;
  gboolean shown = document_shown(frame, target->document, &uri, &origin);
  g_clear_object(&frame);
  if (!shown) return; /* the frame is gone or shows another document */
  GBytes *text = jsc_value_to_string_as_bytes(body);
  if (uri && *uri && origin && text && g_utf8_validate(uri, -1, NULL) && g_utf8_validate(origin, -1, NULL)) {
    GVariant *bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text, TRUE);
    WebKitUserMessage *message = webkit_user_message_new(
        QUORVEL_IPC_MESSAGE,
        g_variant_new("(sbsb@ay)", uri, target->main_frame, origin, target->browser_world, bytes));
    webkit_web_page_send_message_to_view(page, message, NULL, NULL, NULL);
  }
  if (text) g_bytes_unref(text);
  g_free(uri);
  g_free(origin);
}

/* The site of an origin ("https://login.example.com:8443"): its registrable domain, or its host when the
 * public-suffix list gives none (an IP address, a single label). NULL for an origin that is not http(s).
 * Freed by the caller. */
static char *origin_site(const char *origin) {
  const char *rest = NULL;
  if (g_str_has_prefix(origin, "https://")) rest = origin + 8;
  else if (g_str_has_prefix(origin, "http://")) rest = origin + 7;
  if (!rest || !*rest) return NULL;
  const char *end = rest[0] == '[' ? strchr(rest, ']') : rest + strcspn(rest, ":/");
  if (!end) return NULL;
  if (rest[0] == '[') return g_ascii_strdown(rest, end + 1 - rest);
  char *host = g_ascii_strdown(rest, end - rest);
  gsize len = strlen(host);
  while (len > 0 && host[len - 1] == '.') host[--len] = '\0';
  if (!*host) {
    g_free(host);
    return NULL;
  }
  static const psl_ctx_t *list = NULL;
  if (!list) list = psl_builtin() ? psl_builtin() : psl_latest(NULL);
  gboolean numeric = TRUE;
  for (const char *c = host; *c && numeric; ++c) numeric = g_ascii_isdigit(*c) || *c == '.';
  const char *domain = !numeric && list ? psl_registrable_domain(list, host) : NULL;
  if (!domain) return host;
  char *site = g_strdup(domain);
  g_free(host);
  return site;
}

/* A sub-frame's document as the extension keeps it: its frame, held weakly, and its number. */
typedef struct {
  GWeakRef frame;
  guint64 document;
} FrameDocument;

static void frame_document_free(gpointer data) {
  FrameDocument *kept = data;
  g_weak_ref_clear(&kept->frame);
  g_free(kept);
}

/* The origin of a kept document, or NULL once it is no longer its frame's (or the frame is gone). Its frame
 * (a new reference) in `frame_out` when asked for and still shown. */
static char *kept_document_origin(FrameDocument *kept, WebKitFrame **frame_out) {
  WebKitFrame *frame = g_weak_ref_get(&kept->frame);
  char *origin = NULL;
  if (!document_shown(frame, kept->document, NULL, &origin) || !origin) {
    g_free(origin);
    g_clear_object(&frame);
    origin = NULL;
  }
  if (frame_out) *frame_out = frame;
  else g_clear_object(&frame);
  return origin;
}

/* Keeps a sub-frame's new document of `page`. Once a few are kept, those no longer shown are let go at each
 * new one; when still too many are kept, the oldest. */
static void track_frame(WebKitWebPage *page, WebKitFrame *frame, guint64 document) {
  GPtrArray *kept = g_object_get_qdata(G_OBJECT(page), frames_quark);
  if (!kept) {
    kept = g_ptr_array_new_with_free_func(frame_document_free);
    g_object_set_qdata_full(G_OBJECT(page), frames_quark, kept, (GDestroyNotify)g_ptr_array_unref);
  }
  if (kept->len >= PRUNED_FRAMES) {
    for (guint i = kept->len; i-- > 0;) {
      char *origin = kept_document_origin(g_ptr_array_index(kept, i), NULL);
      if (!origin) g_ptr_array_remove_index(kept, i);
      g_free(origin);
    }
    if (kept->len >= MAX_TRACKED_FRAMES) g_ptr_array_remove_index(kept, 0);
  }
  FrameDocument *entry = g_new0(FrameDocument, 1);
  g_weak_ref_init(&entry->frame, frame);
  entry->document = document;
  g_ptr_array_add(kept, entry);
}

/* ipc.frameDocuments() of a main frame's browser world: the documents of the page's sub-frames that are
 * still in their frames and of the page's site, each as the browser world's object of that document (the
 * one that world's own frame.contentDocument gives for a frame of the page's origin); ipc.otherSiteDocuments()
 * those of the other sites. Documents that have left their frames are forgotten here. */
static JSCValue *frame_documents(gpointer user_data) {
  PostTarget *target = user_data;
  JSCContext *caller = jsc_context_get_current();
  JSCValue *out = jsc_value_new_array(caller, G_TYPE_NONE);
  WebKitWebPage *page = webkit_web_process_extension_get_page(target->extension, target->page_id);
  if (!page) return out;
  WebKitFrame *main = g_weak_ref_get(&target->frame);
  char *page_origin = NULL;
  gboolean shown = document_shown(main, target->document, NULL, &page_origin);
  g_clear_object(&main);
  if (!shown) {
    g_free(page_origin);
    return out;
  }
  GPtrArray *kept = g_object_get_qdata(G_OBJECT(page), frames_quark);
  char *page_site = page_origin ? origin_site(page_origin) : NULL;
  guint given = 0;
  for (guint i = 0; kept && page_site && i < kept->len && given < MAX_FRAME_DOCUMENTS;) {
    WebKitFrame *frame = NULL;
    char *origin = kept_document_origin(g_ptr_array_index(kept, i), &frame);
    if (!origin) {
      g_ptr_array_remove_index(kept, i);
      continue;
    }
    ++i;
    char *site = origin_site(origin);
    /* A document of an opaque origin (a data: or sandboxed srcdoc frame) holds what the page wrote into it:
     * it is read with the page. */
    gboolean opaque = !site && strcmp(origin, "null") == 0;
    gboolean own_site = opaque || (site && strcmp(site, page_site) == 0);
    JSCContext *world = (site || opaque) && own_site != target->other_sites
                            ? webkit_frame_get_js_context_for_script_world(frame, page_world)
                            : NULL;
    JSCValue *document = world ? evaluate_in(world, "document") : NULL;
    if (document && jsc_value_is_object(document)) jsc_value_object_set_property_at_index(out, given++, document);
    g_clear_object(&document);
    g_clear_object(&world);
    g_clear_object(&frame);
    g_free(site);
    g_free(origin);
  }
  g_free(page_site);
  g_free(page_origin);
  return out;
}

/* Evaluated in a document's host world: the keeper of its shadow roots. `keep` takes a root (and whether
 * it is open) or an ElementInternals from the page world's wrappers and holds it weakly (a root the page
 * drops goes with its elements); the lister gives the closed roots still alive, those the internals give
 * among them, says `overflow` when the keeper was full (a page that attached more closed roots than it
 * keeps has some that are not read, and keeps no more: it is held unjudged), and gives the open roots
 * apart: those a walk of the page finds too, so a page with more of them than are kept loses nothing. */
static const char kShadowKeeper[] =
    "(function () {"
    "  const most = 4096, roots = [], internals = [], open = [];"
    "  let overflow = false;"
    "  const shadowOf = Object.getOwnPropertyDescriptor(ElementInternals.prototype, 'shadowRoot').get;"
    "  const prune = (list) => { let j = 0; for (let i = 0; i < list.length; i++) if (list[i].deref() !== undefined) list[j++] = list[i]; list.length = j; };"
    "  const add = (list, value) => {"
    "    if (overflow) return;"
    "    if (list.length >= most) prune(list);"
    "    if (list.length >= most) { overflow = true; return; }"
    "    list.push(new WeakRef(value));"
    "  };"
    "  const addOpen = (value) => {"
    "    if (open.length >= most) prune(open);"
    "    if (open.length < most) open.push(new WeakRef(value));"
    "  };"
    "  const alive = (list) => { const out = []; for (const r of list) { const v = r.deref(); if (v !== undefined) out.push(v); } return out; };"
    "  globalThis." SHADOW_LIST " = () => {"
    "    const out = new Set(alive(roots));"
    "    for (const r of internals) {"
    "      const v = r.deref(); let root = null;"
    "      try { root = v === undefined ? null : shadowOf.call(v); } catch (e) {}"
    "      if (root) out.add(root);"
    "    }"
    "    return [Array.from(out), overflow, alive(open)];"
    "  };"
    "  return (root, internal, isOpen) => {"
    "    if (root && isOpen === true) addOpen(root); else if (root) add(roots, root); else if (internal) add(internals, internal);"
    "  };"
    "})()";

/* Evaluated in a document's browser world: the function that gives that world's own object of a root
 * the page world hands over (a range takes a node of any world and gives it back as its own world's);
 * null for a root no longer in a document. */
static const char kOwnRoot[] =
    "(function (root) {"
    "  const range = document.createRange();"
    "  range.selectNodeContents(root);"
    "  const own = range.startContainer;"
    "  return own.nodeType === 11 && own.isConnected ? own : null;"
    "})";

/* The process's one map from each wrapper to the function it stands for, shared by every document, so
 * the printing of any document's functions knows the wrappers of all (a frame's Function.prototype.toString
 * asked about its parent's attachShadow). It lives in a context of its own that no page reaches. */
static JSCValue *shared_originals(JSCContext *any) {
  static JSCContext *own = NULL;
  static JSCValue *map = NULL;
  if (!map) {
    JSCVirtualMachine *vm = jsc_context_get_virtual_machine(any);
    own = jsc_context_new_with_virtual_machine(vm);
    map = evaluate_in(own, "new WeakMap()");
  }
  return map;
}

/* Gives the page world of a new document the wrappers that hand its closed roots to the keeper in its
 * host world. */
static void install_shadow_keeper(JSCContext *host, JSCContext *page) {
  JSCValue *keep = evaluate_in(host, kShadowKeeper);
  JSCValue *wrapper = evaluate_in(page, kShadowRootsScript);
  JSCValue *originals = shared_originals(host);
  if (keep && wrapper && originals && jsc_value_is_function(keep) && jsc_value_is_function(wrapper)) {
    JSCValue *result = jsc_value_function_call(wrapper, JSC_TYPE_VALUE, keep, JSC_TYPE_VALUE, originals, G_TYPE_NONE);
    g_clear_object(&result);
    if (jsc_context_get_exception(page)) jsc_context_clear_exception(page);
  }
  g_clear_object(&wrapper);
  g_clear_object(&keep);
}

static void weak_ref_free(gpointer data) {
  g_weak_ref_clear(data);
  g_free(data);
}

/* A page of the process, by number: nothing of it is kept alive. */
typedef struct {
  WebKitWebProcessExtension *extension;
  guint64 page_id;
} PageRef;

/* Whether the page's network is held now (QUORVEL_HOLD_MESSAGE). */
static gboolean page_network_held(gpointer user_data) {
  PageRef *ref = user_data;
  WebKitWebPage *page = webkit_web_process_extension_get_page(ref->extension, ref->page_id);
  return page && g_object_get_qdata(G_OBJECT(page), held_quark) != NULL;
}

/* Gives the page world of a new document of `page` the send of ui/page/held_sockets.js, which keeps back
 * what the page sends on its sockets while it is held; what it kept is sent by SOCKETS_LET_GO. */
static void install_socket_hold(WebKitWebProcessExtension *extension, WebKitWebPage *page, JSCContext *host,
                                JSCContext *world) {
  PageRef *ref = g_new0(PageRef, 1);
  ref->extension = extension;
  ref->page_id = webkit_web_page_get_id(page);
  JSCValue *held = jsc_value_new_function(host, NULL, G_CALLBACK(page_network_held), ref, g_free, G_TYPE_BOOLEAN, 0);
  JSCValue *when = evaluate_in(host, "(function (letGo) { globalThis." SOCKETS_LET_GO " = letGo; })");
  JSCValue *wrapper = evaluate_in(world, kHeldSocketsScript);
  JSCValue *originals = shared_originals(host);
  if (when && wrapper && originals && jsc_value_is_function(when) && jsc_value_is_function(wrapper)) {
    JSCValue *result = jsc_value_function_call(wrapper, JSC_TYPE_VALUE, held, JSC_TYPE_VALUE, when, JSC_TYPE_VALUE,
                                               originals, G_TYPE_NONE);
    g_clear_object(&result);
    if (jsc_context_get_exception(world)) jsc_context_clear_exception(world);
  }
  g_clear_object(&wrapper);
  g_clear_object(&when);
  g_clear_object(&held);
}

/* Sends what the document `frame` shows kept back on its sockets while its page was held. */
static void let_go_sockets_of(WebKitFrame *frame) {
  JSCContext *host = frame ? webkit_frame_get_js_context_for_script_world(frame, host_world) : NULL;
  JSCValue *result =
      host ? evaluate_in(host, "typeof " SOCKETS_LET_GO " === 'function' && " SOCKETS_LET_GO "()") : NULL;
  g_clear_object(&result);
  g_clear_object(&host);
}

/* The page is let go: every document of it that is still shown sends what its sockets kept back. */
static void let_go_sockets(WebKitWebPage *page) {
  GWeakRef *main_ref = g_object_get_qdata(G_OBJECT(page), main_frame_quark);
  WebKitFrame *main = main_ref ? g_weak_ref_get(main_ref) : NULL;
  let_go_sockets_of(main);
  g_clear_object(&main);
  GPtrArray *kept = g_object_get_qdata(G_OBJECT(page), frames_quark);
  for (guint i = 0; kept && i < kept->len; ++i) {
    WebKitFrame *frame = NULL;
    char *origin = kept_document_origin(g_ptr_array_index(kept, i), &frame);
    if (frame) let_go_sockets_of(frame);
    g_clear_object(&frame);
    g_free(origin);
  }
}

/* Appends to `out` (an array of the caller's, `*given` long) the roots of `roots` (an array of the host
 * world's) as objects of `browser`'s world through `own`, at most `most` in all; FALSE when some were left. */
static gboolean add_roots_as_own(JSCContext *browser, JSCValue *own, JSCValue *roots, JSCValue *out, guint *given,
                                 guint most) {
  JSCValue *length = roots && jsc_value_is_array(roots) ? jsc_value_object_get_property(roots, "length") : NULL;
  guint count = length && jsc_value_is_number(length) ? (guint)jsc_value_to_double(length) : 0;
  g_clear_object(&length);
  for (guint i = 0; i < count; ++i) {
    if (*given >= most) return FALSE;
    JSCValue *root = jsc_value_object_get_property_at_index(roots, i);
    JSCValue *mine = root ? jsc_value_function_call(own, JSC_TYPE_VALUE, root, G_TYPE_NONE) : NULL;
    if (jsc_context_get_exception(browser)) {
      jsc_context_clear_exception(browser);
      g_clear_object(&mine);
    }
    if (mine && jsc_value_is_object(mine)) jsc_value_object_set_property_at_index(out, (*given)++, mine);
    g_clear_object(&mine);
    g_clear_object(&root);
  }
  return TRUE;
}

/* Appends to `out` (an array of the caller's) the kept closed roots of the document `frame` shows, and to
 * `open_out` its kept open ones, as objects of that document's browser world; `*overflow` is set when the
 * document kept fewer closed roots than it attached. */
static void add_shadow_roots(WebKitFrame *frame, JSCValue *out, guint *given, JSCValue *open_out, guint *open_given,
                             gboolean *overflow) {
  JSCContext *host = webkit_frame_get_js_context_for_script_world(frame, host_world);
  JSCValue *listed = host ? evaluate_in(host, "typeof " SHADOW_LIST " === 'function' ? " SHADOW_LIST "() : null") : NULL;
  gboolean is_list = listed && jsc_value_is_array(listed);
  JSCValue *roots = is_list ? jsc_value_object_get_property_at_index(listed, 0) : NULL;
  JSCValue *full = is_list ? jsc_value_object_get_property_at_index(listed, 1) : NULL;
  JSCValue *open = is_list ? jsc_value_object_get_property_at_index(listed, 2) : NULL;
  if (full && jsc_value_to_boolean(full)) *overflow = TRUE;
  JSCContext *browser = is_list ? webkit_frame_get_js_context_for_script_world(frame, page_world) : NULL;
  JSCValue *own = browser ? evaluate_in(browser, kOwnRoot) : NULL;
  if (own && jsc_value_is_function(own)) {
    if (!add_roots_as_own(browser, own, roots, out, given, MAX_SHADOW_ROOTS)) *overflow = TRUE;
    add_roots_as_own(browser, own, open, open_out, open_given, MAX_SHADOW_ROOTS);
  }
  g_clear_object(&own);
  g_clear_object(&browser);
  g_clear_object(&open);
  g_clear_object(&full);
  g_clear_object(&roots);
  g_clear_object(&listed);
  g_clear_object(&host);
}

/* ipc.shadowRoots() of a main frame's browser world: the kept closed roots of the page and of its frames
 * of its own site (those ipc.frameDocuments() gives), as that world's objects, in an array whose
 * `overflow` says that some were not kept and whose `open` gives the kept open roots of the same. */
static JSCValue *shadow_roots(gpointer user_data) {
  PostTarget *target = user_data;
  JSCContext *caller = jsc_context_get_current();
  JSCValue *out = jsc_value_new_array(caller, G_TYPE_NONE);
  WebKitWebPage *page = webkit_web_process_extension_get_page(target->extension, target->page_id);
  WebKitFrame *main = page ? g_weak_ref_get(&target->frame) : NULL;
  char *page_origin = NULL;
  if (!main || !document_shown(main, target->document, NULL, &page_origin)) {
    g_clear_object(&main);
    g_free(page_origin);
    return out;
  }
  JSCValue *open = jsc_value_new_array(caller, G_TYPE_NONE);
  guint given = 0, open_given = 0;
  gboolean overflow = FALSE;
  add_shadow_roots(main, out, &given, open, &open_given, &overflow);
  g_clear_object(&main);
  GPtrArray *kept = g_object_get_qdata(G_OBJECT(page), frames_quark);
  char *page_site = page_origin ? origin_site(page_origin) : NULL;
  for (guint i = 0; kept && page_site && i < kept->len;) {
    WebKitFrame *frame = NULL;
    char *origin = kept_document_origin(g_ptr_array_index(kept, i), &frame);
    if (!origin) {
      g_ptr_array_remove_index(kept, i);
      continue;
    }
    ++i;
    char *site = origin_site(origin);
    if ((site && strcmp(site, page_site) == 0) || (!site && strcmp(origin, "null") == 0))
      add_shadow_roots(frame, out, &given, open, &open_given, &overflow);
    g_clear_object(&frame);
    g_free(site);
    g_free(origin);
  }
  g_free(page_site);
  g_free(page_origin);
  JSCValue *flag = jsc_value_new_boolean(caller, overflow);
  jsc_value_object_set_property(out, "overflow", flag);
  jsc_value_object_set_property(out, "open", open);
  g_clear_object(&flag);
  g_clear_object(&open);
  return out;
}

/* Evaluated in a document's browser world: the keeper of the input fields and forms the engine associated
 * with the document (in its tree, any shadow root of it, however made: a parser's closed root,
 * setHTMLUnsafe, a clone), held weakly, and the lister of the input fields still in the document, a kept
 * form's as they are when asked (a form put in place whole is told of alone, and takes fields later). What
 * they ask for is read from the fields themselves, when asked: a field's type may change after it was
 * associated. */
static const char kFieldKeeper[] =
    "(function () {"
    "  const most = 4096, kept = [];"
    "  const prune = () => { let j = 0; for (let i = 0; i < kept.length; i++) if (kept[i].deref() !== undefined) kept[j++] = kept[i]; kept.length = j; };"
    "  globalThis." FIELD_LIST " = () => {"
    "    const out = [];"
    "    for (const r of kept) {"
    "      if (out.length >= most) break;"
    "      const v = r.deref();"
    "      if (v === undefined || !v.isConnected) continue;"
    "      if (v.localName === 'input') { out.push(v); continue; }"
    "      for (const f of v.elements) { if (out.length >= most) break; if (f.localName === 'input') out.push(f); }"
    "    }"
    "    return out;"
    "  };"
    "  globalThis." FIELD_KEEP " = (el) => {"
    "    if (!el || (el.localName !== 'input' && el.localName !== 'form')) return;"
    "    if (kept.length >= most) prune();"
    "    if (kept.length < most) kept.push(new WeakRef(el));"
    "  };"
    "})()";

/* Said in the page's browser world when the engine associated fields with one of its documents, or a frame
 * of the page got a new document: the page scan looks again at once, so a field that came after the page
 * was read (in a root no walk finds, in a frame whose document is still being read) is judged before the
 * verdict on what was read shows the page. */
#define LOOK_AGAIN "__qvLookAgain"
static const char kLookAgain[] = "typeof " LOOK_AGAIN " === 'function' && " LOOK_AGAIN "()";

static void tell_page_scan(WebKitWebPage *page) {
  GWeakRef *main_ref = g_object_get_qdata(G_OBJECT(page), main_frame_quark);
  WebKitFrame *main = main_ref ? g_weak_ref_get(main_ref) : NULL;
  JSCContext *scan = main ? webkit_frame_get_js_context_for_script_world(main, page_world) : NULL;
  if (scan) {
    JSCValue *told = evaluate_in(scan, kLookAgain);
    g_clear_object(&told);
    g_object_unref(scan);
  }
  g_clear_object(&main);
}

/* The engine associated form controls with a document of `frame` (WebKit's own notice, the one autofill
 * rests on): its browser world keeps the input fields among them, and the page's scan is told. */
static void form_controls_associated(WebKitWebFormManager *manager, WebKitFrame *frame, GPtrArray *elements,
                                     gpointer user_data) {
  (void)manager;
  WebKitWebPage *page = user_data;
  if (!frame || !elements || elements->len == 0) return;
  JSCContext *world = webkit_frame_get_js_context_for_script_world(frame, page_world);
  if (!world) return;
  static const char kKeeperOrNull[] = "typeof " FIELD_KEEP " === 'function' ? " FIELD_KEEP " : null";
  JSCValue *keep = evaluate_in(world, kKeeperOrNull);
  if (!keep || !jsc_value_is_function(keep)) {
    g_clear_object(&keep);
    JSCValue *made = evaluate_in(world, kFieldKeeper);
    g_clear_object(&made);
    keep = evaluate_in(world, kKeeperOrNull);
  }
  for (guint i = 0; keep && jsc_value_is_function(keep) && i < elements->len; ++i) {
    JSCValue *element = g_ptr_array_index(elements, i);
    if (!element) continue;
    JSCValue *result = jsc_value_function_call(keep, JSC_TYPE_VALUE, element, G_TYPE_NONE);
    g_clear_object(&result);
    if (jsc_context_get_exception(world)) jsc_context_clear_exception(world);
  }
  g_clear_object(&keep);
  g_object_unref(world);
  if (page) tell_page_scan(page);
}

/* Appends to `out` (an array of the caller's) the kept fields of the document `frame` shows. */
static void add_form_fields(WebKitFrame *frame, JSCValue *out, guint *given) {
  JSCContext *world = webkit_frame_get_js_context_for_script_world(frame, page_world);
  JSCValue *list = world ? evaluate_in(world, "typeof " FIELD_LIST " === 'function' ? " FIELD_LIST "() : null") : NULL;
  JSCValue *length = list && jsc_value_is_array(list) ? jsc_value_object_get_property(list, "length") : NULL;
  guint count = length && jsc_value_is_number(length) ? (guint)jsc_value_to_double(length) : 0;
  for (guint i = 0; i < count && *given < MAX_FORM_FIELDS; ++i) {
    JSCValue *field = jsc_value_object_get_property_at_index(list, i);
    if (field && jsc_value_is_object(field)) jsc_value_object_set_property_at_index(out, (*given)++, field);
    g_clear_object(&field);
  }
  g_clear_object(&length);
  g_clear_object(&list);
  g_clear_object(&world);
}

/* ipc.formFields() of a main frame's browser world: the input fields the engine associated with the page's
 * document and with the documents of all its frames, of any origin, still in their documents. */
static JSCValue *form_fields(gpointer user_data) {
  PostTarget *target = user_data;
  JSCContext *caller = jsc_context_get_current();
  JSCValue *out = jsc_value_new_array(caller, G_TYPE_NONE);
  WebKitWebPage *page = webkit_web_process_extension_get_page(target->extension, target->page_id);
  WebKitFrame *main = page ? g_weak_ref_get(&target->frame) : NULL;
  if (!main || !document_shown(main, target->document, NULL, NULL)) {
    g_clear_object(&main);
    return out;
  }
  guint given = 0;
  add_form_fields(main, out, &given);
  g_clear_object(&main);
  GPtrArray *kept = g_object_get_qdata(G_OBJECT(page), frames_quark);
  for (guint i = 0; kept && i < kept->len && given < MAX_FORM_FIELDS;) {
    WebKitFrame *frame = NULL;
    char *origin = kept_document_origin(g_ptr_array_index(kept, i), &frame);
    if (!origin) {
      g_ptr_array_remove_index(kept, i);
      continue;
    }
    ++i;
    add_form_fields(frame, out, &given);
    g_clear_object(&frame);
    g_free(origin);
  }
  return out;
}

/* Installs `post` (and, when given, `frames` as frameDocuments, `shadows` as shadowRoots, `others` as
 * otherSiteDocuments, `fields` as formFields, with lookAgainWith) under window.webkit.messageHandlers.ipc
 * without replacing what the engine defined. */
static const char kInstaller[] =
    "(function (post, frames, shadows, others, fields) {"
    "  try {"
    "    var w = window.webkit;"
    "    if (w === undefined || w === null) { w = {}; Object.defineProperty(window, 'webkit', { value: w }); }"
    "    var m = w.messageHandlers;"
    "    if (m === undefined || m === null) { m = {}; Object.defineProperty(w, 'messageHandlers', { value: m }); }"
    "    var ipc = { postMessage: post };"
    "    if (frames) ipc.frameDocuments = frames;"
    "    if (shadows) ipc.shadowRoots = shadows;"
    "    if (others) ipc.otherSiteDocuments = others;"
    "    if (fields) ipc.formFields = fields;"
    /* The page scan hands over what to run when it should look again (kLookAgain). */
    "    if (fields) {"
    "      var look = null;"
    "      ipc.lookAgainWith = function (f) { if (typeof f === 'function') look = f; };"
    "      Object.defineProperty(globalThis, '" LOOK_AGAIN "', { value: function () { if (look) look(); } });"
    "    }"
    "    Object.defineProperty(m, 'ipc', { value: Object.freeze(ipc) });"
    "  } catch (e) {}"
    "})";

/* Whether the view registered the host's marker handler, i.e. has an ipc handler. */
static const char kHasIpc[] =
    "!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." QUORVEL_IPC_MARKER ")";

static PostTarget *post_target_new(WebKitWebProcessExtension *extension, WebKitWebPage *page, WebKitFrame *frame,
                                   guint64 document, gboolean browser_world) {
  PostTarget *target = g_new0(PostTarget, 1);
  target->extension = extension;
  target->page_id = webkit_web_page_get_id(page);
  g_weak_ref_init(&target->frame, frame);
  target->document = document;
  target->main_frame = webkit_frame_is_main_frame(frame);
  target->browser_world = browser_world;
  return target;
}

/* Gives `context` (one world of document `document`) its own post function. */
static void install_post(WebKitWebProcessExtension *extension, WebKitWebPage *page, WebKitFrame *frame,
                         guint64 document, JSCContext *context, gboolean browser_world) {
  PostTarget *target = post_target_new(extension, page, frame, document, browser_world);
  JSCValue *post = jsc_value_new_function(context, NULL, G_CALLBACK(post_message), target, post_target_free,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue *frames = jsc_value_new_null(context);
  JSCValue *shadows = jsc_value_new_null(context);
  JSCValue *others = jsc_value_new_null(context);
  JSCValue *fields = jsc_value_new_null(context);
  if (browser_world && target->main_frame) {
    PostTarget *field_reader = post_target_new(extension, page, frame, document, browser_world);
    g_object_unref(fields);
    fields = jsc_value_new_function(context, NULL, G_CALLBACK(form_fields), field_reader, post_target_free,
                                    JSC_TYPE_VALUE, 0);
    PostTarget *reader = post_target_new(extension, page, frame, document, browser_world);
    g_object_unref(frames);
    frames = jsc_value_new_function(context, NULL, G_CALLBACK(frame_documents), reader, post_target_free,
                                    JSC_TYPE_VALUE, 0);
    PostTarget *roots = post_target_new(extension, page, frame, document, browser_world);
    g_object_unref(shadows);
    shadows = jsc_value_new_function(context, NULL, G_CALLBACK(shadow_roots), roots, post_target_free,
                                     JSC_TYPE_VALUE, 0);
    PostTarget *other_reader = post_target_new(extension, page, frame, document, browser_world);
    other_reader->other_sites = TRUE;
    g_object_unref(others);
    others = jsc_value_new_function(context, NULL, G_CALLBACK(frame_documents), other_reader, post_target_free,
                                    JSC_TYPE_VALUE, 0);
  }
  JSCValue *installer = jsc_context_evaluate(context, kInstaller, -1);
  if (installer && jsc_value_is_function(installer)) {
    JSCValue *result = jsc_value_function_call(installer, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, frames, JSC_TYPE_VALUE,
                                               shadows, JSC_TYPE_VALUE, others, JSC_TYPE_VALUE, fields, G_TYPE_NONE);
    g_clear_object(&result);
  }
  g_clear_object(&installer);
  g_clear_object(&shadows);
  g_clear_object(&frames);
  g_clear_object(&others);
  g_clear_object(&fields);
  g_clear_object(&post);
}

static void window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame,
                                  gpointer user_data) {
  WebKitWebProcessExtension *extension = user_data;
  JSCContext *host = webkit_frame_get_js_context_for_script_world(frame, host_world);
  if (!host) return;
  /* A new document in this frame: functions given to earlier ones are void while it is shown. The engine
   * keeps the window of a frame's first, empty document for the same-origin document that replaces it (the
   * address a script's new window or a frame was opened at): every world of it keeps what it was given,
   * which serves the new document, and so the number goes on. */
  JSCValue *kept = jsc_context_get_value(host, DOCUMENT_NUMBER);
  const gboolean window_kept = kept && jsc_value_is_number(kept) && jsc_value_to_double(kept) >= 1;
  guint64 document = window_kept ? (guint64)jsc_value_to_double(kept) : ++last_document;
  g_clear_object(&kept);
  if (!window_kept) {
    JSCValue *number = jsc_value_new_number(host, (double)document);
    jsc_context_set_value(host, DOCUMENT_NUMBER, number);
    g_clear_object(&number);
  }
  JSCValue *has_ipc = evaluate_in(host, kHasIpc);
  gboolean enabled = has_ipc && jsc_value_to_boolean(has_ipc);
  g_clear_object(&has_ipc);
  if (!enabled) {
    g_object_unref(host);
    return;
  }
  if (!webkit_frame_is_main_frame(frame)) {
    if (!window_kept) track_frame(page, frame, document);
  } else {
    /* A new main document is another page: the hold of the one before is over. */
    g_object_set_qdata(G_OBJECT(page), held_quark, NULL);
    GWeakRef *main_ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(main_ref, frame);
    g_object_set_qdata_full(G_OBJECT(page), main_frame_quark, main_ref, weak_ref_free);
  }
  if (window_kept) {
    g_object_unref(host);
    return;
  }
  JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context) {
    install_shadow_keeper(host, context);
    install_socket_hold(extension, page, host, context);
    install_post(extension, page, frame, document, context, FALSE);
    g_object_unref(context);
  }
  g_object_unref(host);
  /* The browser's world of the same document, made here so its scripts find "ipc" from their first line;
   * its scripts run in the main frame only, so sub-frames are given no such world. */
  JSCContext *browser =
      webkit_frame_is_main_frame(frame) ? webkit_frame_get_js_context_for_script_world(frame, page_world) : NULL;
  if (browser) {
    install_post(extension, page, frame, document, browser, TRUE);
    g_object_unref(browser);
  } else if (!webkit_frame_is_main_frame(frame)) {
    /* A frame of the page has a new document, which the page scan weighs at once. */
    tell_page_scan(page);
  }
}

/* A held page's requests go nowhere (QUORVEL_HOLD_MESSAGE), but for the one that loads the page's address
 * itself: a held page leaves by no navigation of its own (the view refuses them), so that request is the
 * browser's next load (or a reload), which may reach here before the view's word that lets the page go. */
static gboolean send_request(WebKitWebPage *page, WebKitURIRequest *request, WebKitURIResponse *redirected,
                             gpointer user_data) {
  (void)redirected;
  (void)user_data;
  if (g_object_get_qdata(G_OBJECT(page), held_quark) == NULL) return FALSE;
  const char *wanted = webkit_uri_request_get_uri(request);
  const char *address = webkit_web_page_get_uri(page);
  return !(wanted && address && strcmp(wanted, address) == 0);
}

/* The view holds or lets go its page's network, or asks which process shows its page (to measure it);
 * every other message is not ours. */
static gboolean page_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer user_data) {
  (void)user_data;
  const char *name = webkit_user_message_get_name(message);
  if (name && strcmp(name, QUORVEL_HOLD_MESSAGE) == 0) {
    GVariant *params = webkit_user_message_get_parameters(message);
    gboolean held = FALSE;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &held);
    gboolean was_held = g_object_get_qdata(G_OBJECT(page), held_quark) != NULL;
    g_object_set_qdata(G_OBJECT(page), held_quark, held ? GINT_TO_POINTER(1) : NULL);
    if (was_held && !held) let_go_sockets(page);
    return TRUE;
  }
  if (!name || strcmp(name, QUORVEL_PID_MESSAGE) != 0) return FALSE;
  /* A sandboxed web process lives in a pid namespace of its own: its pid means something only together
   * with that namespace, which the browser finds again from outside. */
  struct stat ns;
  guint64 namespace_inode = stat("/proc/self/ns/pid", &ns) == 0 ? (guint64)ns.st_ino : 0;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(QUORVEL_PID_MESSAGE, g_variant_new("(tu)", namespace_inode, (guint32)getpid())));
  return TRUE;
}

static void page_created(WebKitWebProcessExtension *extension, WebKitWebPage *page, gpointer user_data) {
  (void)extension;
  (void)user_data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(page_message), NULL);
  g_signal_connect(page, "send-request", G_CALLBACK(send_request), NULL);
  WebKitWebFormManager *forms = webkit_web_page_get_form_manager(page, page_world);
  if (forms) g_signal_connect(forms, "form-controls-associated", G_CALLBACK(form_controls_associated), page);
}

/* Blocks of this size or more get a mapping of their own, returned to the system when freed. */
#define OWN_MAPPING_BYTES (1 << 20)

G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension *extension) {
  /* A page's big messages pass through here as megabyte copies. Left to itself glibc raises its threshold
   * for own mappings to the size of each big block freed, and the next ones then stay resident in the heap
   * after they are freed; fixed, as in the browser process, they go back once sent. */
  mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_BYTES);
  frames_quark = g_quark_from_static_string("quorvel-frames");
  held_quark = g_quark_from_static_string("quorvel-network-held");
  main_frame_quark = g_quark_from_static_string("quorvel-main-frame");
  host_world = webkit_script_world_new_with_name(QUORVEL_HOST_WORLD);
  page_world = webkit_script_world_new_with_name(QUORVEL_PAGE_WORLD);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   extension);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), NULL);
}
