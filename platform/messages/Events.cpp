// The call-shaped critical sections, the same on both platforms: a
// TCriticalSection behind a pointer.

#include "platform/messages/Events.h"

namespace qorv::platform {

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs != nullptr && cs->section == nullptr) cs->section = new TCriticalSection;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr) return;
  delete cs->section;
  cs->section = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (cs != nullptr && cs->section != nullptr) cs->section->Enter();
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (cs != nullptr && cs->section != nullptr) cs->section->Leave();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  if (cs == nullptr || cs->section == nullptr) return 0;
  return cs->section->TryEnter() ? 1 : 0;
}

}  // namespace qorv::platform
