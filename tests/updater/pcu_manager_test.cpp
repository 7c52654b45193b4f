// Program components against Debian's nginx on loopback: a newer product
// version found in "updpcu.ver", its package taken from disk or downloaded,
// and the answer of a manager without an installer.
#include "updater/pcu_manager.h"

#include "base/crc32.h"
#include "base/tu_string.h"
#include "platform/profile.h"
#include "qal/qal_sync.h"
#include "updater/update_lists.h"
#include "updater/updater_context.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include "test_dir.h"
#include "updater_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

// Serves both as the catalogue's section name and as the name inside the package, which is how the
// tests tie the two together.
const char kProduct[] = "uqs_UNIX_1033";

// A package as the folder scan accepts it: information, marker, payload
// with its size and CRC (the signature is not part of the scan's check).
std::string Package(const std::string& name, const std::string& version)
{
    // The version is part of the payload, so packages of different versions differ in content and
    // CRC too.
    std::string payload = "product payload " + version;
    uint32_t crc =
        Crc32(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()), 0);
    std::string info = "[update_info]\r\nname=" + name + "\r\ncategory=component\r\nversion=" + version +
                       "\r\nfilesize=" + std::to_string(payload.size()) + "\r\ncrc=" + std::to_string(crc) +
                       "\r\n";
    // The length is given because the marker ends in a NUL that a plain literal conversion would
    // drop: 13 characters, CR, LF, 0x1A and NUL make 17.
    return info + std::string("[update_data]\r\n\x1a\0", 17) + payload;
}

// What an installer was handed.
struct RecordingInstaller : IPcuInstaller
{
    // Only notes the call and does not delete the object, so the test can still read the fields
    // afterwards and must free it itself.
    void Release() override { released = true; }
    uint32_t Install(UpdaterContext*, CListBase* local, uint32_t value,
                     const _INSTALLED_COMPONENT_INFO* product, uint32_t a, uint32_t b) override
    {
        // Stays -1 when no entry is selected, and then selectedVersion is left empty. With several
        // selected, the last one wins.
        long selected = -1;
        for (long i = 0; i < local->GetSize(); ++i)
            if (((*local)[i].flags & kCompSelected) != 0)
                selected = i;
        if (selected >= 0)
            selectedVersion = (*local)[selected].version;
        productName = product != nullptr ? product->name : "";
        args = {value, a, b};
        // A distinctive result, by which the test sees that the manager hands the installer's
        // answer back.
        return 5121;
    }
    bool released = false;
    std::string selectedVersion;
    std::string productName;
    std::vector<uint32_t> args;
};

struct Pcu : UpdPeerTest
{
    void SetUp() override
    {
        UpdPeerTest::SetUp();
        TuStrCopy(profile.productFamily, sizeof profile.productFamily, "uqs");
        TuStrCopy(context->pcuCatalogueUrl, sizeof context->pcuCatalogueUrl, Url("pcu/updpcu.ver").c_str());
    }
    // Publishes a catalogue with one section for the product. An empty file name leaves the "file"
    // key out altogether.
    void Offer(const std::string& version, const std::string& file = "pkg/product.nup")
    {
        std::string section =
            std::string("[") + kProduct + "]\ncategory=component\nversion=" + version + "\n";
        if (!file.empty())
            section += "file=" + file + "\n";
        Serve("pcu/updpcu.ver", section);
        // The local copy and its cached contents both go, so that the next check has to work from
        // the catalogue just served and not from an earlier offer.
        std::filesystem::remove(context->pcuCatalogue);
        IniCacheDrop(context->pcuCatalogue);
    }
    // The directory must exist, since the iterator throws when it cannot open it.
    int PackagesOnDisk() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(context->packagesDirectory))
            count += entry.path().extension() == ".nup";
        return count;
    }

    // Has no installer attached, so kUpdNoComponentInstaller from Install means that a fitting
    // package was found and only the last step was lacking.
    CPcuManager manager;
};

TEST_F(Pcu, NewerVersionChecked)
{
    Offer("2.0.0.0");
    EXPECT_TRUE(manager.CheckForUpdate(context, &profile));
    EXPECT_STREQ(context->pcuVersion, "2.0.0.0");
    // The profile is current in the context only while the call runs and must not stay behind.
    EXPECT_EQ(context->profile, nullptr);
    Offer("1.0.0.0");
    // Emptied by hand so that the check below shows that an offer which is not newer writes no
    // version.
    context->pcuVersion[0] = 0;
    EXPECT_FALSE(manager.CheckForUpdate(context, &profile));
    EXPECT_STREQ(context->pcuVersion, "");
    std::filesystem::remove(nginx->Root("pcu/updpcu.ver"));
    EXPECT_FALSE(manager.CheckForUpdate(context, &profile));
    EXPECT_FALSE(manager.CheckForUpdate(nullptr, &profile));
    EXPECT_FALSE(manager.CheckForUpdate(context, nullptr));
}

// A global, as the clock hook takes no arguments. While it is null the clock only tells the time.
UpdaterContext* watched = nullptr;
bool lockSeenFree = false;
// A clock read that first asks another thread for the context's lock.
int64_t ClockProbingTheLock()
{
    if (watched != nullptr) {
        // The probe needs a thread of its own, because a recursive mutex would let its owner in
        // again. It tries and does not wait: the clock's caller is blocked in join, so waiting for
        // a lock it holds would never end. The join also makes the flag's write visible to the
        // test.
        std::thread other([] {
            if (QalMutexTryLock(watched->lock) == 0) {
                lockSeenFree = true;
                QalMutexUnlock(watched->lock);
            }
        });
        other.join();
    }
    return time(nullptr);
}

TEST_F(Pcu, CheckReadsTheCatalogueUnderTheLock)
{
    // The roll-out test of program components reads the clock while the
    // catalogue is read, with the profile made current.
    Offer("2.0.0.0");
    watched = context;
    lockSeenFree = false;
    UpdaterTimeHook = ClockProbingTheLock;
    bool newer = manager.CheckForUpdate(context, &profile);
    UpdaterTimeHook = nullptr;
    watched = nullptr;
    EXPECT_TRUE(newer);
    EXPECT_FALSE(lockSeenFree);
    EXPECT_EQ(context->profile, nullptr);
}

TEST_F(Pcu, InstallCases)
{
    struct Case
    {
        const char* what;
        const char* offered;
        const char* file;   // the section's "file"
        const char* onDisk; // version of a package already there, or NULL
        const char* served; // where the server has the package, or NULL
        uint32_t result;
        bool downloads;
        int packagesAfter;
    } cases[] = {
        {"newer, on disk", "2.0.0.0", "pkg/product.nup", "2.0.0.0", "pcu/pkg/product.nup",
         kUpdNoComponentInstaller, false, 1},
        {"newer, downloaded", "2.0.0.0", "pkg/product.nup", nullptr, "pcu/pkg/product.nup",
         kUpdNoComponentInstaller, true, 1},
        {"newer, from the server's root", "2.0.0.0", "/pkg/product.nup", nullptr, "pkg/product.nup",
         kUpdNoComponentInstaller, true, 1},
        {"older one on disk", "2.0.0.0", "pkg/product.nup", "1.5.0.0", "pcu/pkg/product.nup",
         kUpdNoComponentInstaller, true, 2},
        {"equal", "1.0.0.0", "pkg/product.nup", nullptr, "pcu/pkg/product.nup", kUpdNoNewerComponent, false,
         0},
        {"no file", "2.0.0.0", "", nullptr, "pcu/pkg/product.nup", kUpdComponentUnavailable, false, 0},
        {"download fails", "2.0.0.0", "pkg/gone.nup", nullptr, "pcu/pkg/product.nup",
         kUpdComponentUnavailable, false, 0},
        {"downloaded is another version", "3.0.0.0", "pkg/product.nup", nullptr, "pcu/pkg/product.nup",
         kUpdComponentUnavailable, true, 0},
    };
    Serve("pcu/pkg/product.nup", Package(kProduct, "2.0.0.0"));
    Serve("pkg/product.nup", Package(kProduct, "2.0.0.0"));
    for (const Case& c : cases) {
        // Each row starts without packages, or one downloaded for an earlier row would satisfy the
        // next.
        std::filesystem::remove_all(context->packagesDirectory);
        Offer(c.offered, c.file);
        if (c.onDisk != nullptr)
            Write("data/updfiles/qal0001.nup", Package(kProduct, c.onDisk));
        // The server's log grows over all rows, so only the difference tells whether this row
        // caused a download.
        int before = Requests(c.served);
        EXPECT_EQ(manager.Install(context, &profile), c.result) << c.what;
        EXPECT_EQ(Requests(c.served) > before, c.downloads) << c.what;
        // Rows that fetch nothing may leave the directory missing, and PackagesOnDisk needs it.
        std::filesystem::create_directories(context->packagesDirectory);
        EXPECT_EQ(PackagesOnDisk(), c.packagesAfter) << c.what;
        EXPECT_EQ(context->profile, nullptr) << c.what;
    }
}

TEST_F(Pcu, InstallerGetsTheSelectedPackage)
{
    Offer("2.0.0.0");
    Write("data/updfiles/qal0001.nup", Package(kProduct, "2.0.0.0"));
    Write("data/updfiles/qal0002.nup", Package("uqs_UNIX_1031", "2.0.0.0"));
    auto* installer = new RecordingInstaller;
    {
        // The inner scope ends the manager's life before the installer's: its destructor is what
        // calls Release, and the flag is read after that.
        CPcuManager attached;
        attached.installer = installer;
        EXPECT_EQ(attached.Install(context, &profile), 5121u);
        EXPECT_EQ(installer->selectedVersion, "2.0.0.0");
        EXPECT_EQ(installer->productName, kProduct);
        // In the order recorded: value 0, then 1 and 1 for the two last parameters.
        EXPECT_EQ(installer->args, (std::vector<uint32_t>{0, 1, 1}));
        EXPECT_FALSE(installer->released);
    }
    EXPECT_TRUE(installer->released);
    delete installer;

    // With no installer, Run gives this answer even for a null list and a null product.
    EXPECT_EQ(manager.Run(context, nullptr, 0, nullptr, 1, 1), kUpdNoComponentInstaller);
    EXPECT_EQ(manager.Install(nullptr, &profile), kUpdInvalidArgument);
    // An empty catalogue path is refused in the same way as a null context.
    context->pcuCatalogue[0] = 0;
    EXPECT_EQ(manager.Install(context, &profile), kUpdInvalidArgument);
}

} // namespace
