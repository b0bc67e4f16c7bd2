#pragma once

namespace tarnwick {

// The port the browser mode asks for first: the same for a user at every
// start, so the page keeps one origin and with it its local storage. Below the
// range the kernel hands out for outgoing connections.
int preferredBrowserPort(unsigned uid);

}  // namespace tarnwick
