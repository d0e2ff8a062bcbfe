/* What the host and its web-process extension agree on; included by both sides (C and C++). */
#pragma once

/* The user message that carries one "ipc" post to the view: (document address, main-frame flag,
 * document origin, body bytes), of type "(sbsay)". The body is bytes so that a NUL inside it travels. */
#define QUORVEL_IPC_MESSAGE "quorvel.ipc"
#define QUORVEL_IPC_MESSAGE_TYPE "(sbsay)"

/* A script world of the host's own, out of reach of page scripts. Views with an ipc handler register a
 * script message handler of this name in it; the extension gives pages of the other views no "ipc". */
#define QUORVEL_HOST_WORLD "quorvel-host"
#define QUORVEL_IPC_MARKER "ipc"
