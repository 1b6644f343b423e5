/*
 * Publishes the table of link services as a shared snapshot that readers can keep using while a
 * later edit replaces it.
 */
#include "comm/link_services.h"

#include <mutex>

namespace {
std::mutex gServicesMu;  // guards gServices (the pointer, not the snapshot)
std::shared_ptr<const TlinkServices>& Services() {
  static std::shared_ptr<const TlinkServices> s = std::make_shared<TlinkServices>();
  return s;
}
}  // namespace

std::shared_ptr<const TlinkServices> CurrentLinkServices() {
  std::lock_guard<std::mutex> lock(gServicesMu);
  return Services();
}

void EditLinkServices(const std::function<void(TlinkServices&)>& edit) {
  std::lock_guard<std::mutex> lock(gServicesMu);
  auto copy = std::make_shared<TlinkServices>(*Services());
  // Runs with the mutex held, so calling CurrentLinkServices from inside it would deadlock.
  edit(*copy);
  Services() = std::move(copy);
}
