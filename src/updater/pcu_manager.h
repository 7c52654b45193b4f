// Program components: whether the program-component catalogue offers a
// product version newer than the installed one, the product's package made
// ready in the packages directory, and the hand-over to a component
// installer. No installer is attached in this system, so an installation
// ends with kUpdNoComponentInstaller once the package is ready.
#pragma once

#include "updater/update_profile.h"

#include <cstdint>

struct UpdaterContext;
struct _INSTALLED_COMPONENT_INFO;
class CListBase;

// What installs a product package; nothing in this system provides one.
class IPcuInstaller
{
public:
    virtual void Release() = 0;
    virtual uint32_t Install(UpdaterContext* context, CListBase* localPackages, uint32_t value,
                             const _INSTALLED_COMPONENT_INFO* product, uint32_t a, uint32_t b) = 0;

protected:
    virtual ~IPcuInstaller() = default;
};

class CPcuManager
{
public:
    CPcuManager() = default;
    virtual ~CPcuManager();
    CPcuManager(const CPcuManager&) = delete;
    CPcuManager& operator=(const CPcuManager&) = delete;

    // Fetches "updpcu.ver" and tells whether it offers a newer product
    // version, which then becomes the context's pcuVersion.
    bool CheckForUpdate(UpdaterContext* context, UpdateProfile* profile);
    // The newest product package made ready (taken from disk or downloaded)
    // and handed to the installer: kUpdNoComponentInstaller without one;
    // kUpdNoNewerComponent when nothing newer is offered.
    uint32_t Install(UpdaterContext* context, UpdateProfile* profile);
    // The installer's answer, or kUpdNoComponentInstaller without one.
    uint32_t Run(UpdaterContext* context, CListBase* localPackages, uint32_t value,
                 const _INSTALLED_COMPONENT_INFO* product, uint32_t a, uint32_t b);

    IPcuInstaller* installer = nullptr;
};
