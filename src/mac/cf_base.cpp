/*
 * Counts references atomically; the release that finds a count of one deletes the object through
 * its virtual destructor, after all other releases.
 */
#include "mac/cf_base.h"

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object != nullptr)
        static_cast<const CFObject*>(object)->refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object == nullptr)
        return;
    auto* obj = const_cast<CFObject*>(static_cast<const CFObject*>(object));
    if (obj->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}
