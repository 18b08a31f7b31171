// Shared by the modules of the three upgrade dialogs; not part of their
// interface. Main thread only.
#pragma once

#include <string>

#include "platform/ui/Forms.h"

namespace qorv {

// Every instance of a dialog takes the name its form description gives it,
// and a closed one (caFree) keeps that name until the message loop frees it.
// A new instance made before then, in the same turn of the loop, would clash
// with it, so the closed one goes at once instead. That is safe because a
// dialog is closed only once its modal call or its close handling returned,
// and no code of it runs afterwards.
inline void FreeClosedForm(const std::string& Name) {
  if (platform::TComponent* closed = platform::Application->FindComponent(Name)) closed->Free();
}

}  // namespace qorv
