// SPDX-License-Identifier: BSD-2-Clause-Patent
// The task priority level and event services: raising and restoring the
// level, notify-signal events, protocol notifications, and Stall.
#include <memory>
#include <string>
#include <vector>

#include "Simulator/FirmwareInternal.h"

namespace sim {

using namespace platform;
using namespace detail;

// Implements the priority level and event entry points as static functions that reach the
// simulated firmware through F() and enter its boot services table through Bind. An event handle
// is the address of an entry in Events_, so later calls find the event by comparing pointers.
// SignalEvent marks an event and RestoreTPL lowers the level, and both then call
// DispatchNotifications. Protocol registrations point at events, so closing an event has to update
// both lists.
struct TplEventThunks : ServiceThunks {
  static EFIAPI EFI_TPL RaiseTPL(EFI_TPL NewTpl) {
    Firmware &Fw = F();
    ++Fw.RaiseTplCalls;
    // Asking for the current level is accepted: at level 8, a request for 8 returns 8 and a
    // request for 4 is fatal.
    if (NewTpl < Fw.Tpl) {
      Fatal("RaiseTPL(" + std::to_string(NewTpl) + ") below the current TPL " + std::to_string(Fw.Tpl));
    }
    const EFI_TPL Old = Fw.Tpl;
    Fw.Tpl = NewTpl;
    return Old;
  }

  static EFIAPI VOID RestoreTPL(EFI_TPL OldTpl) {
    Firmware &Fw = F();
    if (OldTpl > Fw.Tpl) {
      Fatal("RestoreTPL(" + std::to_string(OldTpl) + ") above the current TPL " + std::to_string(Fw.Tpl));
    }
    // The level must drop before the dispatch, which would otherwise still see the raised one.
    Fw.Tpl = OldTpl;
    Fw.DispatchNotifications();
  }

  static EFIAPI EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EventNotify Notify, VOID *Context,
                                       EFI_EVENT *Event) {
    Firmware &Fw = F();
    Fw.RequireTplAtMost(kTplNotify, "CreateEvent");
    if (Event == nullptr) {
      return kInvalidParameter;
    }
    // Only notify-signal events are modelled; a timer or wait event is not.
    if (Type != kEventNotifySignal) {
      return kUnsupported;
    }
    // The notify level must lie strictly between application and high level; both ends are
    // refused.
    if (Notify == nullptr || NotifyTpl <= kTplApplication || NotifyTpl >= kTplHighLevel) {
      return kInvalidParameter;
    }
    // Each event has its own heap allocation, so the handle stays valid when the vector grows and
    // moves its pointers.
    Fw.Events_.push_back(std::make_unique<Firmware::Event>(Firmware::Event{NotifyTpl, Notify, Context}));
    *Event = Fw.Events_.back().get();
    return kSuccess;
  }

  // Compares the handle with known addresses and never dereferences it, so a null, unknown or
  // closed handle gives nullptr.
  static Firmware::Event *EventOf(EFI_EVENT Event) {
    for (const auto &E : F().Events_) {
      if (E.get() == Event && !E->Closed) {
        return E.get();
      }
    }
    return nullptr;
  }

  static EFIAPI EFI_STATUS SignalEvent(EFI_EVENT Event) {
    Firmware::Event *E = EventOf(Event);
    if (E == nullptr) {
      return kInvalidParameter;
    }
    E->Signalled = true;
    F().DispatchNotifications();
    return kSuccess;
  }

  static EFIAPI EFI_STATUS CloseEvent(EFI_EVENT Event) {
    Firmware &Fw = F();
    Firmware::Event *E = EventOf(Event);
    if (E == nullptr) {
      return kInvalidParameter;
    }
    // The entry is flagged and kept in Events_, so its address is not reused for a later event.
    // Its registrations are erased, which ends the registration values given out for them.
    E->Closed = true;
    std::erase_if(Fw.Registrations_, [E](const auto &R) { return R->Signals == E; });
    return kSuccess;
  }

  static EFIAPI EFI_STATUS RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
    Firmware &Fw = F();
    Fw.RequireTplAtMost(kTplNotify, "RegisterProtocolNotify");
    Firmware::Event *E = EventOf(Event);
    if (Protocol == nullptr || Registration == nullptr || E == nullptr) {
      return kInvalidParameter;
    }
    // The registration keeps a copy of the GUID and a plain pointer to the event; its own address
    // is the value the caller receives.
    Fw.Registrations_.push_back(std::make_unique<Firmware::Registration>(Firmware::Registration{*Protocol, E, {}}));
    *Registration = Fw.Registrations_.back().get();
    return kSuccess;
  }

  static EFIAPI EFI_STATUS Stall(UINTN) { return kSuccess; }

  static void Bind(Firmware &Fw) {
    using T = TplEventThunks;
    Fw.Bs_.RaiseTPL = &T::RaiseTPL;
    Fw.Bs_.RestoreTPL = &T::RestoreTPL;
    // Typed as plain pointers in Kit/: filled by the standard's slot number.
    SlotsOf(&Fw.Bs_)[kCreateEventSlot] = reinterpret_cast<void *>(&T::CreateEvent);
    SlotsOf(&Fw.Bs_)[kSignalEventSlot] = reinterpret_cast<void *>(&T::SignalEvent);
    SlotsOf(&Fw.Bs_)[kCloseEventSlot] = reinterpret_cast<void *>(&T::CloseEvent);
    SlotsOf(&Fw.Bs_)[kRegisterProtocolNotifySlot] = reinterpret_cast<void *>(&T::RegisterProtocolNotify);
    Fw.Bs_.Stall = &T::Stall;
  }
};

void detail::BindTplEventThunks(Firmware &Fw) { TplEventThunks::Bind(Fw); }

}  // namespace sim
