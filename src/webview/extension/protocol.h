/* What the host and its web-process extension agree on; included by both sides (C and C++). */
#pragma once

/* The user message that carries one "ipc" post to the view: (document address, main-frame flag,
 * document origin, browser-world flag, body bytes), of type "(sbsbay)". The body is bytes so that a NUL
 * inside it travels. */
#define QUORVEL_IPC_MESSAGE "quorvel.ipc"
#define QUORVEL_IPC_MESSAGE_TYPE "(sbsbay)"

/* A script world of the host's own, out of reach of page scripts. Views with an ipc handler register a
 * script message handler of this name in it; the extension gives pages of the other views no "ipc". */
#define QUORVEL_HOST_WORLD "quorvel-host"
#define QUORVEL_IPC_MARKER "ipc"

/* The browser's own script world in pages: the scripts that report on a page to the browser run here, with
 * their own globals and their own copies of the built-in objects and DOM prototypes, which the page's
 * scripts can neither see nor replace. Its "ipc" posts are flagged as coming from this world. */
#define QUORVEL_PAGE_WORLD "quorvel-page"

/* Asked of a page by its view, with no parameters; the page answers with who the web process that shows
 * it is, as "(tu)": the inode of its pid namespace (0 when unknown) and its pid within that namespace. */
#define QUORVEL_PID_MESSAGE "quorvel.pid"

/* Sent to a page by its view with "(b)": while true, the page's network is held. Every request its
 * documents would send (fetches, beacons, pictures, scripts, frames) is cancelled before it leaves, so a
 * page held behind its gate after it was shown sends nothing more until it is let go. */
#define QUORVEL_HOLD_MESSAGE "quorvel.hold"
