// Messages between threads and the UI thread's loop: sends (direct on the UI thread, queued and
// waited for from others), posts, the fetch order of GetMessage, timers on the layer's clock,
// marshalled calls, pumping waits and the lendable UI mutex.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/gui/internal.h"
#include "platform/sync.h"

namespace gui {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// What the UI thread is doing, for the send watchdog.
constexpr const char* kSiteBusy = "running code that does not serve sends";
constexpr const char* kSiteLoop = "waiting in a message loop";
constexpr const char* kSitePumping = "in a pumping wait";
// Senders on other threads read this when their watchdog fires, so it is an atomic rather than a
// field under the state lock.
std::atomic<const char*> g_uiSite{kSiteBusy};

// Swaps in a site label and restores the previous one on exit, so nested scopes, such as a pumping
// wait inside a served call, unwind to the outer label.
struct SiteScope {
    explicit SiteScope(const char* site) : old(g_uiSite.exchange(site)) {}
    ~SiteScope() { g_uiSite.store(old); }
    const char* old;
};

std::mutex g_watchdogLock;
uint32_t g_watchdogMs = 0;
// Held by shared pointer so a waiter can copy it under g_watchdogLock and call it unlocked while
// SetSendWatchdog replaces it.
std::shared_ptr<const std::function<void(const std::string&)>> g_watchdogReport;

// Waits on behalf of a thread that is not the UI thread: its answer comes from the UI thread.
LRESULT WaitForAnswer(const std::shared_ptr<SentRecord>& rec) {
    // The settings are copied once, before the state lock is taken, so a later change does not
    // affect this wait.
    uint32_t limit;
    std::shared_ptr<const std::function<void(const std::string&)>> report;
    {
        std::lock_guard lk(g_watchdogLock);
        limit = g_watchdogMs;
        report = g_watchdogReport;
    }
    State& s = S();
    std::unique_lock lk(s.lock);
    // Once the loop has stopped nothing would answer, so the record is not queued and 0 comes
    // back.
    if (!Running()) return 0;
    s.sent.push_back(rec);
    WakeUi();
    if (limit && report) {
        // With the watchdog on, the first wait is bounded. With a limit of 2000, a call still
        // unanswered after 2 s reports once, then the untimed wait below continues with no further
        // reports.
        if (!s.replyWake.wait_for(lk, std::chrono::milliseconds(limit), [&] { return rec->done; })) {
            const std::string what = "a call to the UI thread has waited " + std::to_string(limit) +
                                     " ms; the UI thread is " + g_uiSite.load();
            // The report runs without the state lock, because ServeSent needs that lock to publish
            // the answer this thread waits for.
            lk.unlock();
            (*report)(what);
            lk.lock();
        }
    }
    s.replyWake.wait(lk, [&] { return rec->done; });
    return rec->result;
}

// Both uses here hold s.lock. A handle missing from the window map counts as dead.
bool AliveLocked(HWND h) {
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
    return it != S().windows.end() && it->second->alive;
}

// Takes the next ready message in fetch order: posted, quit, input, paint, due timer.
bool TakeReady(MSG* msg, bool remove) {
    State& s = S();
    {
        std::lock_guard lk(s.lock);
        // Messages at the front addressed to destroyed windows are dropped. Those with no window
        // are thread messages and are kept. Without remove, the message is copied and stays
        // queued.
        for (std::deque<MSG>* q : {&s.posted}) {
            while (!q->empty() && q->front().hwnd && !AliveLocked(q->front().hwnd)) q->pop_front();  // dead windows
            if (!q->empty()) {
                *msg = q->front();
                if (remove) q->pop_front();
                return true;
            }
        }
        // The quit flag is seen only once posted messages are drained, and a peek without remove
        // leaves it pending.
        if (s.quitPending) {
            *msg = MSG{};
            msg->message = WM_QUIT;
            msg->wParam = static_cast<WPARAM>(s.quitCode);
            if (remove) s.quitPending = false;
            return true;
        }
        while (!s.input.empty() && s.input.front().hwnd && !AliveLocked(s.input.front().hwnd)) s.input.pop_front();
        if (!s.input.empty()) {
            *msg = s.input.front();
            if (remove) {
                s.input.pop_front();
                // The modifier state moves with the key messages fetched, as a keyboard's would.
                const bool down = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
                const bool up = msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
                const UINT vk = static_cast<UINT>(msg->wParam);
                // Only Ctrl, Shift and Alt are tracked, and only when a message is removed, so
                // peeking changes no modifier state.
                if (vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_MENU) {
                    if (down) s.keysDown.insert(vk);
                    if (up) s.keysDown.erase(vk);
                }
            }
            return true;
        }
    }
    // Paint entries are examined after the lock is released. An entry whose window no longer
    // exists is discarded instead of returned.
    while (!s.paint.empty()) {
        HWND h = reinterpret_cast<HWND>(*s.paint.begin());
        if (!IsWindow(h)) {
            s.paint.erase(s.paint.begin());
            continue;
        }
        *msg = MSG{};
        msg->hwnd = h;
        msg->message = WM_PAINT;
        if (remove) s.paint.erase(s.paint.begin());
        return true;
    }
    const uint64_t now = Now();
    Timer* best = nullptr;
    // Only due timers compete. The earliest deadline wins, and a tie goes to the lower seq:
    // deadlines of 100 for seq 3 and seq 1 at now 120 yield seq 1.
    for (auto& [key, t] : s.timers) {
        if (t.deadline > now) continue;
        if (!best || t.deadline < best->deadline || (t.deadline == best->deadline && t.seq < best->seq)) best = &t;
    }
    if (best) {
        *msg = MSG{};
        msg->hwnd = best->hwnd;
        msg->message = WM_TIMER;
        msg->wParam = best->id;
        msg->lParam = reinterpret_cast<LPARAM>(best->proc);
        msg->time = static_cast<DWORD>(now);
        // Example: with period 100 and deadline 100, a fetch at 350 sets the next deadline to 450,
        // so three missed ticks yield one message.
        if (remove) best->deadline = now + best->period;  // one message per timer, no catch-up
        return true;
    }
    return false;
}

// What an idle modal loop does without a driver (no display): a dialog with a timer of its own
// is left to count down; one without is closed (other windows' timers, such as a main window's
// periodic one, do not keep it open), and ended if closing does not end it.
bool DefaultIdle() {
    State& s = S();
    if (s.modalStack.empty()) return false;
    HWND top = s.modalStack.back();
    WindowPtr w = Lookup(top);
    // Returns false, letting the loop sleep, when there is no live top dialog, when it has already
    // ended, or when a timer of it or its children is pending.
    if (!w || w->ended || NextTimerDeadlineWithin(w.get())) return false;
    std::fprintf(stderr, "no display: closing dialog %d\n", w->templateId);
    SendMessageA(top, WM_CLOSE, 0, 0);
    // This covers a WM_CLOSE handler that neither destroys nor ends the dialog. Returning true
    // makes the caller fetch again rather than sleep.
    if (w->alive && !w->ended) EndDialog(top, 0);
    return true;
}

// Returns true when an Enter or Escape key-down inside a dialog has been taken as a button press,
// so it is not dispatched to the control.
bool HandleDialogKey(const MSG* msg) {
    if (msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE) return false;
    Window* w = Raw(msg->hwnd);
    if (!w) return false;
    Window* dlg = DialogRootOf(w);
    if (!dlg) return false;
    // A multiline edit that asks for Enter keeps it as text.
    if (msg->wParam == VK_RETURN && KindOf(*w) == ControlKind::Edit && (w->style & ES_MULTILINE) &&
        (w->style & ES_WANTRETURN))
        return false;
    if (msg->wParam == VK_RETURN && KindOf(*w) == ControlKind::ListView) return false;  // activates its row
    // Escape means IDCANCEL. Enter means the default button's id, or IDOK when there is none.
    int id = IDCANCEL;
    Window* button = nullptr;
    if (msg->wParam == VK_RETURN) {
        button = DefaultButtonOf(dlg);
        id = button ? static_cast<int>(button->ctrlId) : IDOK;
    }
    // Without a default button, the control with that id is looked up. If none exists, the
    // WM_COMMAND still goes out, with a null control handle.
    if (!button) button = Raw(GetDlgItem(dlg->handle, id));
    if (button && !CanTakeInput(*button)) return true;  // a disabled OK or Cancel swallows the key
    SendMessageA(dlg->handle, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button ? button->handle : nullptr));
    return true;
}

}  // namespace

// Returns 0 when there are no timers, otherwise the smallest deadline, due or not. The map is read
// unlocked, since timers are changed only on the UI thread.
uint64_t NextTimerDeadline() {
    uint64_t next = 0;
    for (auto& [key, t] : S().timers)
        if (next == 0 || t.deadline < next) next = t.deadline;
    return next;
}

// Counts only queued sends, posts, input and paints. Due timers and a pending quit are not
// included.
size_t Backlog() {
    State& s = S();
    std::lock_guard lk(s.lock);
    return s.sent.size() + s.posted.size() + s.input.size() + s.paint.size();
}

uint64_t NextTimerDeadlineWithin(const Window* root) {
    uint64_t next = 0;
    for (const auto& [key, t] : S().timers) {
        bool own = false;
        // A timer belongs to root when its window, or any ancestor along the parent chain, is
        // root.
        for (const Window* p = Raw(t.hwnd); p && !own; p = p->parent) own = p == root;
        if (own && (next == 0 || t.deadline < next)) next = t.deadline;
    }
    return next;
}

// True when the UI thread is running code for a call that sender is blocked waiting on. The
// innermost served call from that sender is the one checked.
bool RunsForServedCall(std::thread::id sender) {
    const State& s = S();
    auto it = std::find_if(s.serving.rbegin(), s.serving.rend(), [&](const ServedCall& c) { return c.sender == sender; });
    if (it == s.serving.rend()) return false;
    // The call's own code, before any procedure runs inside it.
    if (s.frames.size() <= it->frameDepth) return true;
    // A procedure of the call's target window, or of a window made during the call (its prompt);
    // never another window whose message a loop inside the call happened to dispatch.
    const uintptr_t running = s.frames.back();
    // A frame of 0, such as a timer procedure with no root window, never counts. A window made
    // during the call is recognised by a handle value at or above the next handle value recorded
    // when serving began.
    return running != 0 && (running == it->targetRoot || running >= it->firstHandle);
}

// On the UI thread fn runs inline. Elsewhere the caller blocks until the UI thread runs it, and
// gets 0 if the loop is not running.
LRESULT CallOnUi(const std::function<LRESULT()>& fn) {
    if (OnUi()) return fn();
    auto rec = std::make_shared<SentRecord>();
    rec->call = fn;
    rec->sender = std::this_thread::get_id();
    return WaitForAnswer(rec);
}

// Drains the send queue, popping each record under the lock but running it unlocked. This lets the
// call itself send, post or lock, and sends queued meanwhile are served in the same drain.
void ServeSent() {
    State& s = S();
    for (;;) {
        std::shared_ptr<SentRecord> rec;
        {
            std::lock_guard lk(s.lock);
            if (s.sent.empty()) return;
            rec = s.sent.front();
            s.sent.pop_front();
        }
        // Function calls have no target window, so their targetRoot is 0 and only windows created
        // during them count.
        Window* target = rec->call ? nullptr : RootOf(Raw(rec->hwnd));
        // The entry stays on the serving stack exactly while the call runs, which is what lets
        // UiMutex lend itself to this call.
        s.serving.push_back(ServedCall{rec->sender, s.frames.size(),
                                       target ? reinterpret_cast<uintptr_t>(target->handle) : 0, NextHandleValue()});
        SiteScope site(kSiteBusy);
        LRESULT r = rec->call ? rec->call() : SendMessageA(rec->hwnd, rec->msg, rec->wParam, rec->lParam);
        s.serving.pop_back();
        {
            // result and done are written under the same lock WaitForAnswer's predicate reads them
            // with. notify_all wakes every waiting sender, and each one checks its own record.
            std::lock_guard lk(s.lock);
            rec->result = r;
            rec->done = true;
        }
        s.replyWake.notify_all();
    }
}

// Returns 1 for a message, 0 for WM_QUIT, -2 when stop says so, and -3 when nothing is ready and
// wait is false. Each pass serves pending sends before queued messages, so sends never come back
// as messages.
int FetchMessage(MSG* msg, bool remove, bool wait, const std::function<bool()>& stop) {
    State& s = S();
    for (;;) {
        DestroyPendingDialogs();
        ServeSent();
        if (stop && stop()) return -2;
        if (TakeReady(msg, remove)) {
            ++s.fetched;
            return msg->message == WM_QUIT ? 0 : 1;
        }
        if (!wait) return -3;
        // A hook or the default idle returning true means it did something, so the queues are
        // checked again without sleeping.
        if (s.idleHook ? s.idleHook() : (!s.backend && DefaultIdle())) continue;
        SiteScope site(kSiteLoop);
        if (s.backend) {
            // The display's events arrive while the loop idles; the widgets catch up first.
            s.backend->Flush();
            uint64_t next = NextTimerDeadline(), now = Now();
            uint32_t ms = 50;
            // The display wait is capped at 50 ms and at the next timer deadline. With next 1030
            // and now 1000 it waits 30 ms; a deadline already passed gives 0.
            if (next) ms = static_cast<uint32_t>(std::min<uint64_t>(ms, next > now ? next - now : 0));
            bool idle;
            {
                std::lock_guard lk(s.lock);
                idle = s.sent.empty() && s.posted.empty() && s.input.empty() && !s.quitPending;
            }
            if (idle) s.backend->Wait(ms);
            continue;
        }
        // With options.clock set, the loop sleeps in fixed 5 ms slices without consulting
        // deadlines. Otherwise it sleeps 50 ms, shortened to the next deadline.
        auto slice = std::chrono::milliseconds(s.options.clock ? 5 : 50);
        if (!s.options.clock) {
            uint64_t next = NextTimerDeadline(), now = Now();
            if (next) slice = std::min<std::chrono::milliseconds>(slice, std::chrono::milliseconds(next > now ? next - now : 0));
        }
        std::unique_lock lk(s.lock);
        // The queues are rechecked under the lock, so work that arrived since TakeReady skips the
        // sleep.
        if (s.sent.empty() && s.posted.empty() && s.input.empty() && !s.quitPending) s.uiWake.wait_for(lk, slice);
    }
}

// Returns true when ended reports the modal state over, and false when WM_QUIT or a failed fetch
// ends it.
bool RunModalLoop(const std::function<bool()>& ended) {
    MSG m;
    for (;;) {
        if (ended()) return true;
        int r = FetchMessage(&m, true, true, ended);
        if (r == -2) return true;
        if (r == 0) {
            PostQuitMessage(static_cast<int>(m.wParam));  // the outer loops end too
            return false;
        }
        if (r < 0) return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

}  // namespace detail

using namespace detail;

// On the UI thread the procedure runs directly. From elsewhere the message is queued for ServeSent
// and the caller blocks. Every failure returns 0, which cannot be told apart from a procedure's
// own 0.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (OnUi()) {
        WindowPtr w = Lookup(hwnd);
        return w ? CallProc(w, msg, wParam, lParam) : 0;
    }
    if (!Running() || !IsWindow(hwnd)) return 0;
    auto rec = std::make_shared<SentRecord>();
    rec->hwnd = hwnd;
    rec->msg = msg;
    rec->wParam = wParam;
    rec->lParam = lParam;
    rec->sender = std::this_thread::get_id();
    return WaitForAnswer(rec);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(GetDlgItem(dialog, id), msg, wParam, lParam);
}

// Callable from any thread. A null hwnd makes a thread message, accepted only from the UI thread;
// a named window must still be alive.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    std::lock_guard lk(s.lock);
    if (!Running()) return FALSE;
    if (hwnd ? !AliveLocked(hwnd) : !OnUi()) return FALSE;
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    s.posted.push_back(m);
    WakeUi();
    return TRUE;
}

// Calls from other threads are ignored. Repeated calls keep only the last code and yield a single
// WM_QUIT.
void PostQuitMessage(int exitCode) {
    if (!OnUi()) return;
    State& s = S();
    std::lock_guard lk(s.lock);
    s.quitPending = true;
    s.quitCode = exitCode;
}

// Window and range filters are ignored. Returns -1 off the UI thread or for a null msg, 0 for
// WM_QUIT, and 1 otherwise.
BOOL GetMessageA(MSG* msg, HWND, UINT, UINT) {
    if (!OnUi() || !msg) return -1;
    return FetchMessage(msg, true, true, nullptr);
}

BOOL PeekMessageA(MSG* msg, HWND, UINT, UINT, UINT removeFlag) {
    if (!OnUi() || !msg) return FALSE;
    // WM_QUIT counts as a message here: its 0 maps to TRUE, while -3 maps to FALSE.
    return FetchMessage(msg, (removeFlag & PM_REMOVE) != 0, false, nullptr) >= 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !OnUi()) return 0;
    // A timer with a procedure is called directly, with its root window pushed as a frame so
    // RunsForServedCall can place it. A timer without a procedure reaches its window through
    // SendMessageA.
    if (msg->message == WM_TIMER && msg->lParam) {
        Window* w = RootOf(Raw(msg->hwnd));
        auto& frames = S().frames;
        frames.push_back(w ? reinterpret_cast<uintptr_t>(w->handle) : 0);
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        frames.pop_back();
        return 0;
    }
    if (!msg->hwnd) return 0;
    if ((msg->message == WM_KEYDOWN) && HandleDialogKey(msg)) return 0;
    LRESULT r = SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    State& s = S();
    // The backend hears about key messages only after the window procedure has handled them.
    if (s.backend && msg->message >= WM_KEYDOWN && msg->message <= WM_SYSKEYUP) s.backend->KeyDispatched(*msg);
    return r;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    // Marshalled so that the timer map is changed only on the UI thread.
    if (!OnUi()) return Marshal<UINT_PTR>([&] { return SetTimer(hwnd, id, elapseMs, proc); });
    State& s = S();
    if (hwnd && !IsWindow(hwnd)) return 0;
    // A null-window timer with an id not in use gets a fresh id. An id already in use resets that
    // timer.
    if (!hwnd && !s.timers.count({0, id})) id = s.nextThreadTimerId++;  // thread timers get a fresh id
    // Periods below 10 ms are raised to 10, so an elapse of 0 fires every 10 ms.
    const uint32_t period = std::max<uint32_t>(elapseMs, 10);
    auto [it, added] = s.timers.try_emplace({reinterpret_cast<uintptr_t>(hwnd), id});
    Timer& t = it->second;
    if (added) {
        t.hwnd = hwnd;
        t.id = id;
        // seq is set only on creation, so a reset timer keeps its tie-break place while its
        // deadline restarts from now.
        t.seq = s.timerSeq++;
    }
    t.period = period;
    t.proc = proc;
    t.deadline = Now() + period;
    WakeUi();
    // A window timer made with id 0 reports 1 but is stored under 0, so KillTimer must be given 0.
    return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    if (!OnUi()) return Marshal<BOOL>([&] { return KillTimer(hwnd, id); });
    return S().timers.erase({reinterpret_cast<uintptr_t>(hwnd), id}) ? TRUE : FALSE;
}

// A zero ms or an empty report turns the watchdog off. Waits already started keep the settings
// they copied.
void SetSendWatchdog(uint32_t ms, std::function<void(const std::string&)> report) {
    auto next = report ? std::make_shared<const std::function<void(const std::string&)>>(std::move(report)) : nullptr;
    std::lock_guard lk(g_watchdogLock);
    g_watchdogMs = ms;
    g_watchdogReport = std::move(next);
}

// Blocks until fn has run on the UI thread. Returns false when fn is empty or the loop is not
// running.
bool RunOnUiThread(const std::function<void()>& fn) {
    if (!fn) return false;
    if (OnUi()) {
        fn();
        return true;
    }
    return CallOnUi([&]() -> LRESULT {
               fn();
               return 1;
           }) != 0;
}

// Does not wait. fn is moved into a record queued with the sends, so it runs ahead of posted
// messages and also inside pumping waits.
bool PostToUiThread(std::function<void()> fn) {
    if (!fn) return false;
    auto rec = std::make_shared<SentRecord>();
    rec->call = [fn = std::move(fn)]() -> LRESULT {
        fn();
        return 1;
    };
    // No sender waits for it: the record names no thread, so nothing run for it passes as
    // running for a waiting caller.
    State& s = S();
    std::lock_guard lk(s.lock);
    if (!Running()) return false;
    s.sent.push_back(std::move(rec));
    WakeUi();
    return true;
}

// Off the UI thread, ready is polled every 1 ms. On the UI thread, only sends are served between
// checks, not posted or input messages, with sleeps of at most 2 ms.
bool WaitPumping(uint32_t timeoutMs, const std::function<bool()>& ready) {
    const bool infinite = timeoutMs == platform::kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    auto remaining = [&] {
        // Clamped between 0 and 2 ms: a deadline 1 ms away sleeps 1 ms, and one already passed
        // does not sleep.
        return infinite ? std::chrono::milliseconds(2)
                        : std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                     std::chrono::milliseconds(0), std::chrono::milliseconds(2));
    };
    if (!OnUi()) {
        for (;;) {
            if (ready()) return true;
            if (!infinite && Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    State& s = S();
    SiteScope site(kSitePumping);
    for (;;) {
        ServeSent();
        if (ready()) return true;
        if (!infinite && Clock::now() >= deadline) return false;
        std::unique_lock lk(s.lock);
        // Sends that arrived meanwhile are served before sleeping.
        if (!s.sent.empty()) continue;
        s.uiWake.wait_for(lk, remaining());
    }
}

bool WaitPumping(platform::Event& event, uint32_t timeoutMs) {
    if (!OnUi()) return event.Wait(timeoutMs);
    return WaitPumping(timeoutMs, [&] { return event.Wait(0); });
}

bool LockPumping(platform::RecursiveMutex& mutex, uint32_t timeoutMs) {
    if (!OnUi()) return mutex.lockFor(timeoutMs);
    return WaitPumping(timeoutMs, [&] { return mutex.lockFor(0); });
}

// ---------------------------------------------------------------------------------------------

struct UiMutex::State {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner{};
    unsigned depth = 0;
    unsigned lent = 0;  // acquisitions by the UI thread while serving the holder
};

UiMutex::UiMutex() : state_(std::make_unique<State>()) {}
UiMutex::~UiMutex() = default;

// Succeeds when the mutex is free, for the owner again, or for the UI thread while it runs a call
// the owner is blocked on. That last case counts in lent and leaves owner and depth untouched.
bool UiMutex::tryTake() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lk(state_->m);
    if (state_->depth == 0) {
        state_->owner = self;
        state_->depth = 1;
        return true;
    }
    if (state_->owner == self) {
        ++state_->depth;
        return true;
    }
    if (OnUi() && RunsForServedCall(state_->owner)) {
        ++state_->lent;
        return true;
    }
    return false;
}

bool UiMutex::lockFor(uint32_t timeoutMs) {
    if (tryTake()) return true;
    if (timeoutMs == 0) return false;
    // The UI thread keeps serving sends while it waits, so an owner blocked sending to it can be
    // answered and release the mutex.
    if (OnUi()) return WaitPumping(timeoutMs, [this] { return tryTake(); });
    const auto self = std::this_thread::get_id();
    std::unique_lock lk(state_->m);
    // Other threads wait only for depth 0; lent acquisitions do not block them.
    auto free = [&] { return state_->depth == 0; };
    if (timeoutMs == platform::kInfinite) state_->cv.wait(lk, free);
    else if (!state_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), free)) return false;
    // The wait returns with m held, so the mutex is claimed before anyone else can see it free.
    state_->owner = self;
    state_->depth = 1;
    return true;
}

void UiMutex::unlock() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lk(state_->m);
    // Each unlock by the owner undoes one level. At the last level it clears the owner, wakes
    // blocked threads, and calls WakeUi for a UI thread polling tryTake while pumping.
    if (state_->depth > 0 && state_->owner == self) {
        if (--state_->depth == 0) {
            state_->owner = std::thread::id{};
            lk.unlock();
            state_->cv.notify_all();
            WakeUi();
        }
        return;
    }
    if (state_->lent > 0 && OnUi()) --state_->lent;  // anything else is not ours: ignored
}

// True for the owner while depth is above 0, or for the UI thread while any lent acquisition is
// outstanding.
bool UiMutex::ownedByCaller() const {
    std::lock_guard lk(state_->m);
    if (state_->depth > 0 && state_->owner == std::this_thread::get_id()) return true;
    return state_->lent > 0 && OnUi();
}

}  // namespace gui
