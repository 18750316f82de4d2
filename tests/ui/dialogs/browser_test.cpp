// The browser host without a web view (the headless layer): the host is made hidden at start-up,
// cannot embed, and every page of the program's own web interface goes to the user's browser with
// the control server's port in its address. Addresses that are not the program's own never load
// in the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/encoders/encoder.h"
#include "platform/shell_open.h"
#include "support/options_pane_fixture.h"
#include "engine/queue/queue.h"
#include "ui/dialogs/browser.h"
#include "ui/filelist/file_list.h"
#include "ui/news/newsfeed.h"
#include "ui/main/shell.h"
#include "ui/plugins/device_host.h"

namespace {

using gui::UINT;

// Records what the program hands to the user's browser.
class OpenedPages {
public:
    OpenedPages() {
        platform::SetShellOpenHook([this](const std::string& target) {
            std::lock_guard lk(mutex_);
            opened_.push_back(target);
            return true;
        });
    }
    ~OpenedPages() { platform::SetShellOpenHook({}); }
    std::vector<std::string> Take() {
        std::lock_guard lk(mutex_);
        return std::exchange(opened_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

class BrowserHost : public sqtest::OptionsPaneFixture {
protected:
    void SetUp() override {
        StartWithPane();
        main = ui::Shell().mainHwnd.load();
        port = GetEngineContext()->httpPort.load();
        ASSERT_NE(port, 0);
        base = "http://localhost:" + std::to_string(port) + "/";
        opened.Take();
    }
    void Choose(UINT id) {
        ASSERT_TRUE(d().ChooseMenu(main, id)) << id;
        d().Pump();
    }

    OpenedPages opened;
    gui::HWND main = nullptr;
    int port = 0;
    std::string base;
};

TEST_F(BrowserHost, MadeHiddenAtStartAndCannotEmbedWithoutADisplay) {
    gui::HWND host = ui::Browser().Handle();
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(d().Visible(host));
    EXPECT_FALSE(ui::Browser().embedded);
    EXPECT_EQ(ui::EmbedBrowser(host, 0), ui::kEmbedNoWebView);
    EXPECT_EQ(ui::Navigate(host, (base + "prefs/").c_str()), ui::kNavigateNotEmbedded);
    EXPECT_EQ(ui::Navigate(nullptr, "about:blank"), ui::kNavigateNotEmbedded);
}

TEST_F(BrowserHost, MenuCommandsOpenTheirPagesInTheUsersBrowser) {
    struct Case {
        UINT id;
        bool inMainMenu;   // else sent as the menus that carry it would
        std::string path;  // after the control server's base address; "" for nothing opened
    } cases[] = {
        {40061, true, "prefs/"},                      // settings
        {40069, false, "prefs/plugin.htm?type=dsp"},  // DSP plug-ins
        {40289, false, "sys/"},                       // system information
        // Pages of the maker's web site, which this system has not, open nothing.
        {40140, false, ""}, {40179, false, ""}, {40298, false, ""}, {40321, false, ""}, {40334, false, ""},
    };
    for (const Case& c : cases) {
        if (c.inMainMenu) Choose(c.id);
        else gui::SendMessageA(main, gui::WM_COMMAND, c.id, 0);
        const auto pages = opened.Take();
        if (c.path.empty()) EXPECT_TRUE(pages.empty()) << c.id;
        else EXPECT_EQ(pages, std::vector<std::string>{base + c.path}) << c.id;
    }
    // The host stays hidden: nothing was shown in it.
    EXPECT_FALSE(ui::Browser().Handle() && d().Visible(ui::Browser().Handle()));

    // Ctrl+S is the settings entry.
    ASSERT_TRUE(d().Key('S', gui::testing::kCtrl));
    d().Pump([](gui::MSG& m) { return gui::TranslateAcceleratorA(ui::Shell().mainHwnd.load(), ui::Shell().accelerators, &m) != 0; });
    EXPECT_EQ(opened.Take(), std::vector<std::string>{base + "prefs/"});
}

TEST_F(BrowserHost, SettingsButtonsOpenThePreferencePageOfTheirKeys) {
    ChooseTab(0);
    struct Case {
        int id;
        const char* path;
    } tabButtons[] = {{1103, "audiosrc"}, {1137, "audioenc"}, {1138, "audiofilter.resample"}};
    for (const Case& c : tabButtons) {
        ASSERT_TRUE(d().Click(TabItem(c.id))) << c.id;
        d().Pump();
        EXPECT_EQ(opened.Take(), std::vector<std::string>{base + "prefs/?path=" + c.path}) << c.id;
    }
    ChooseEncoderPage(kEncOpus);
    ASSERT_TRUE(d().Click(PageItem(1259)));
    d().Pump();
    EXPECT_EQ(opened.Take(), std::vector<std::string>{base + "prefs/?path=audioenc.opus"});

    // The plug-in host's settings entries.
    ui::DeviceHost().OpenSettings("audioenc.lame");
    EXPECT_EQ(opened.Take(), std::vector<std::string>{base + "prefs/?path=audioenc.lame"});
}

TEST_F(BrowserHost, OpenWebCommandTakesItsRecordAndCloseWebHides) {
    auto send = [&](const char* word, gui::WPARAM wParam) {
        gui::SendMessageA(main, gui::WM_APP, wParam, reinterpret_cast<gui::LPARAM>(word));
        d().Pump();
    };
    struct Case {
        std::string address;
        std::vector<std::string> opened;
    } cases[] = {
        {base + "sys/", {base + "sys/"}},
        // Not the program's own: the user's browser, through its usual checks.
        {"http://example.com/page", {"http://example.com/page"}},
        {"file:///etc/passwd", {}},
        {"/usr/bin/xterm", {}},
        // A full record without a terminator is cut, not read past.
        {std::string(300, 'x'), {}},
    };
    for (const Case& c : cases) {
        auto* record = new ui::WebPageRecord;
        std::memcpy(record->address, c.address.data(), std::min(c.address.size(), sizeof record->address));
        record->title = "Page";
        record->width = 640;
        record->height = 480;
        send("open_web", reinterpret_cast<gui::WPARAM>(record));  // freed by the command
        EXPECT_EQ(opened.Take(), c.opened) << c.address;
    }
    send("open_web", 0);  // no record: nothing
    send("close_web", 0);
    EXPECT_TRUE(opened.Take().empty());
    if (gui::HWND host = ui::Browser().Handle()) {
        EXPECT_FALSE(d().Visible(host));
    }
}

TEST_F(BrowserHost, FeedPagesGoToTheUsersBrowserThroughItsChecks) {
    const std::string feedFile = run.files().write(
        "rss.xml",
        "<?xml version=\"1.0\"?><rss><links><link id=\"stats\" link=\"https://example.org/stats/\"/></links>"
        "<channel><title>News</title><item><title>a</title><link>https://example.org/1</link></item></channel>"
        "<wizards><wizard name=\"Rip\" link=\"https://example.org/w/rip\"/>"
        "<wizard name=\"Local\" link=\"file:///bin/sh\"/></wizards></rss>");
    NewsFeed& feed = GetNewsFeed();
    ASSERT_EQ(feed.document.Open(feedFile.c_str()), 0);
    ASSERT_TRUE(ParseNewsFeed(feed, nullptr));
    ASSERT_EQ(feed.wizards.size(), 2u);
    const std::string ask = "?p=" + std::to_string(port);

    // The statistics page needs an item with figures; without one the user is told so.
    std::string box;
    d().OnMessageBox([&box](const gui::testing::BoxRecord& r) {
        box = r.text;
        return gui::IDOK;
    });
    gui::SendMessageA(main, gui::WM_COMMAND, 40399, 0);
    EXPECT_FALSE(box.empty());
    EXPECT_TRUE(opened.Take().empty());
    ui::FileList().AddFile(run.files().write("a.mp3", "x"));
    QueueGetItem(0)->statSampleCount = 1;

    struct Case {
        UINT id;
        std::vector<std::string> opened;
    } cases[] = {
        {40399, {"https://example.org/stats/" + ask}},
        {60000, {"https://example.org/w/rip" + ask + "&b=1000&e=audio"}},
        {60001, {}},  // not a web address
        {60002, {}},  // no such wizard
    };
    for (const Case& c : cases) {
        gui::SendMessageA(main, gui::WM_COMMAND, c.id, 0);
        d().Pump();
        EXPECT_EQ(opened.Take(), c.opened) << c.id;
    }
    QueueGetItem(0)->statSampleCount = 0;
}

TEST_F(BrowserHost, OwnPagesAreOnlyTheControlServersLoopbackPages) {
    EngineContext* ctx = GetEngineContext();
    const int saved = ctx->httpPort.load();
    ctx->httpPort = 8123;
    struct Case {
        const char* address;
        bool own;
    } cases[] = {
        {"http://localhost:8123/prefs/", true},
        {"http://127.0.0.1:8123/sys/", true},
        {"http://[::1]:8123", true},
        {"http://localhost:8123?x=1", true},
        {"about:blank", true},
        {"http://localhost:8124/prefs/", false},  // another server on this machine
        {"http://localhost/prefs/", false},
        {"https://localhost:8123/", false},
        {"http://localhost:8123@example.com/", false},  // user name, then the real host
        {"http://example.com:8123/", false},
        {"http://localhost.example.com:8123/", false},
        {"http://localhost:8123x/", false},
        {"http://localhost:/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::IsOwnWebPage(c.address), c.own) << c.address;
    ctx->httpPort = 0;
    EXPECT_FALSE(ui::IsOwnWebPage("http://localhost:0/"));
    ctx->httpPort = saved;
}

}  // namespace
