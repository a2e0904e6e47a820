// The scripted fake USB stack.
#include "platform/IOUSBLib.h"
#include "platform/USBFake.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace nvusb {
namespace {

// Turns a line-based script into device descriptions, injected failures and a queue of exchange
// steps, then plays that queue back as a USB stack. The parser fills a FakeScript, which the
// backend moves into one State shared with its FakeDevice objects, so requests on different
// devices draw on the same queue, log and clock. Control requests are answered at once, while bulk
// submissions only join a pending list that handleEvents later completes. A request that does not
// match the next step is recorded in problems instead of being thrown. The device methods do not
// apply scripted failures themselves: the caller asks injected for them.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    // A separator, two hex digits and the terminating NUL fill the four bytes exactly.
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", s.empty() ? "" : " ", v);
        s += b;
    }
    return s;
}

std::string hex8(unsigned v) {
    char b[8];
    // The mask keeps the result at two digits, so 0x83 gives "0x83" and the text fits the buffer.
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

// ---- Parser -------------------------------------------------------------------------------------------------------
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Reads the text line by line, splits each line into words on white space and hands them to
    // statement, which consumes them through pos_. Blank and comment lines are skipped but still
    // counted, so line numbers in errors and in steps match the text.
    FakeScript run() {
        FakeScript s;
        std::istringstream in{std::string(text_)};
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            // The cut is made before the words are split, so a '#' inside a word ends the
            // statement there too.
            if (auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
            std::istringstream words(raw);
            toks_.clear();
            pos_ = 0;
            for (std::string w; words >> w;) toks_.push_back(w);
            if (toks_.empty()) continue;
            statement(s);
        }
        return s;
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        throw FakeScriptError("line " + std::to_string(line_) + ": " + why);
    }
    bool more() const { return pos_ < toks_.size(); }
    const std::string& peek() const { return toks_[pos_]; }
    std::string word() {
        if (!more()) fail("missing value");
        return toks_[pos_++];
    }
    // Takes the next word as an unsigned number no larger than max. from_chars accepts no sign for
    // an unsigned type and reports overflow, and a word with anything left after the digits is
    // refused: "12x" and "-1" both fail.
    unsigned long long number(unsigned long long max) {
        std::string w = word();
        unsigned long long v = 0;
        const char* b = w.data();
        const char* e = w.data() + w.size();
        int base = 10;
        // The size check leaves a bare "0x" to the decimal branch, where parsing stops at the 'x'
        // and the word is refused.
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            b += 2;
            base = 16;
        }
        auto [p, ec] = std::from_chars(b, e, v, base);
        if (ec != std::errc() || p != e || v > max) fail("bad number '" + w + "'");
        return v;
    }
    Status status() { return static_cast<Status>(static_cast<std::uint32_t>(number(0xFFFFFFFFull))); }
    Millis seconds() {
        std::string w = word();
        char* end = nullptr;
        double v = std::strtod(w.c_str(), &end);
        // Written as !(v >= 0) so that NaN, which compares false with everything, is refused along
        // with negative times; the upper bound also shuts out infinity and keeps the millisecond
        // value well within range.
        if (end != w.c_str() + w.size() || !(v >= 0) || v > 1e9) fail("bad time '" + w + "'");
        // Rounds to the nearest millisecond: 0.25 becomes 250, and 0.0004 becomes 0.
        return Millis{std::llround(v * 1000.0)};
    }
    // Only words with an even number of hex digits count, so a decimal-looking "10" is the single
    // byte 0x10 here. None of the keywords that may follow the bytes consists of hex digits alone,
    // which is how bytes() finds where to stop.
    static bool isHex(const std::string& w) {
        return !w.empty() && w.size() % 2 == 0 && std::all_of(w.begin(), w.end(), [](unsigned char c) {
                   return std::isxdigit(c);
               });
    }
    // Hex pairs up to the next keyword; "empty" stands for none.
    std::vector<std::uint8_t> bytes() {
        std::vector<std::uint8_t> out;
        if (more() && peek() == "empty") {
            ++pos_;
            return out;
        }
        bool any = false;
        // A word may hold several pairs, so "1B 40" and "1B40" give the same two bytes.
        while (more() && isHex(peek())) {
            const std::string& w = toks_[pos_++];
            for (size_t i = 0; i < w.size(); i += 2)
                out.push_back(static_cast<std::uint8_t>(std::stoul(w.substr(i, 2), nullptr, 16)));
            any = true;
        }
        if (!any) fail("expected hex bytes or 'empty'");
        return out;
    }
    // Runs after each statement, so leftover words are an error and not silently ignored.
    void end() {
        if (more()) fail("unexpected '" + peek() + "'");
    }

    // This and config() return the most recently added entry: descriptor statements apply to the
    // last device and its last configuration.
    FakeDeviceDesc& device(FakeScript& s) {
        if (s.devices.empty()) fail("no device yet");
        return s.devices.back();
    }
    FakeConfig& config(FakeScript& s) {
        FakeDeviceDesc& d = device(s);
        if (d.configs.empty()) fail("no configuration yet");
        return d.configs.back();
    }

    // Parses one statement and stores its result in s. Order matters for the descriptor
    // statements, as each attaches to the latest parent and fails when there is none, while
    // exchange steps go into one queue regardless of the device they follow.
    void statement(FakeScript& s) {
        std::string kw = word();
        if (kw == "clock") {
            s.clockStart = seconds();
        } else if (kw == "device") {
            FakeDeviceDesc d;
            d.vendor = static_cast<std::uint16_t>(number(0xFFFF));
            d.product = static_cast<std::uint16_t>(number(0xFFFF));
            s.devices.push_back(std::move(d));
            context_ = Context::Device;
        } else if (kw == "configs") {
            device(s).configCount = static_cast<std::uint8_t>(number(0xFF));
        } else if (kw == "config") {
            FakeConfig c;
            c.value = static_cast<std::uint8_t>(number(0xFF));
            device(s).configs.push_back(std::move(c));
            // Back to the device level, so a `fail` after `config` belongs to the device and not
            // to the last interface of the previous configuration.
            context_ = Context::Device;
        } else if (kw == "interface") {
            FakeInterface i;
            i.info.number = static_cast<std::uint8_t>(number(0xFF));
            if (more()) i.info.alternate = static_cast<std::uint8_t>(number(0xFF));
            config(s).interfaces.push_back(std::move(i));
            context_ = Context::Interface;
        } else if (kw == "endpoint") {
            FakeConfig& c = config(s);
            if (c.interfaces.empty()) fail("no interface yet");
            EndpointInfo ep;
            ep.address = static_cast<std::uint8_t>(number(0xFF));
            std::string type = word();
            if (type == "bulk") ep.type = TransferType::Bulk;
            else if (type == "interrupt") ep.type = TransferType::Interrupt;
            else if (type == "isoc") ep.type = TransferType::Isochronous;
            else if (type == "control") ep.type = TransferType::Control;
            else fail("unknown endpoint type '" + type + "'");
            ep.maxPacketSize = static_cast<std::uint16_t>(number(0xFFFF));
            if (more()) ep.interval = static_cast<std::uint8_t>(number(0xFF));
            c.interfaces.back().info.endpoints.push_back(ep);
        } else if (kw == "fail") {
            FakeFailure f;
            f.call = word();
            f.status = status();
            if (more()) {
                if (word() != "on") fail("expected 'on N'");
                f.on = static_cast<int>(number(1 << 30));
            }
            // Interface context is set only once an interface has been pushed, and a new `device`
            // or `config` resets it, so the back() in the last branch has an element to return.
            if (context_ == Context::Global) s.failures.push_back(std::move(f));
            else if (context_ == Context::Device) device(s).failures.push_back(std::move(f));
            else config(s).interfaces.back().failures.push_back(std::move(f));
        } else if (kw == "setup" || kw == "out" || kw == "in") {
            FakeStep st;
            st.line = line_;
            st.kind = kw == "setup" ? FakeStep::Kind::Setup : kw == "out" ? FakeStep::Kind::Out : FakeStep::Kind::In;
            // `len` is recognised only straight after `in`, ahead of the bytes; the options after
            // the bytes may come in any order.
            if (st.kind == FakeStep::Kind::In && more() && peek() == "len") {
                ++pos_;
                st.len = static_cast<std::uint32_t>(number(0xFFFFFFFF));
            }
            // Leaving out the bytes is allowed for `in` and `out` and leaves them empty: a bare
            // `out` expects a zero-length write and a bare `in` replies with no data. A setup step
            // must have bytes.
            if (st.kind != FakeStep::Kind::Setup && more() && peek() == "never") {
                ++pos_;
                st.never = true;
            } else if (st.kind == FakeStep::Kind::Setup || (more() && (isHex(peek()) || peek() == "empty"))) {
                st.bytes = bytes();
            }
            // FakeDevice::control compares eight bytes starting at this vector's first element, so
            // a step of any other length must not enter the queue.
            if (st.kind == FakeStep::Kind::Setup && st.bytes.size() != 8) fail("a setup packet has 8 bytes");
            while (more()) {
                std::string opt = word();
                if (opt == "reply" && st.kind == FakeStep::Kind::Setup) st.reply = bytes();
                else if (opt == "status") st.status = status();
                else if (opt == "after" && st.kind != FakeStep::Kind::Setup) st.after = seconds();
                else if (opt == "claims" && st.kind != FakeStep::Kind::Setup)
                    st.claims = static_cast<std::uint32_t>(number(0xFFFFFFFF));
                else fail("unexpected '" + opt + "'");
            }
            s.steps.push_back(std::move(st));
        } else {
            fail("unknown statement '" + kw + "'");
        }
        end();
    }

    // Where the next `fail` statement attaches: the registry calls, the latest device or the
    // latest interface.
    enum class Context { Global, Device, Interface } context_ = Context::Global;
    std::string_view text_;
    int line_ = 0;
    std::vector<std::string> toks_;
    size_t pos_ = 0;
};

}  // namespace

FakeScript parseFakeScript(std::string_view text) { return Parser(text).run(); }

FakeScript loadFakeScript(const std::string& path) {
    std::ifstream f(path);
    if (!f) throw FakeScriptError("cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return parseFakeScript(ss.str());
}

// ---- Backend ------------------------------------------------------------------------------------------------------
// Waiting with nothing to end the wait moves the fake clock on; past this much fake time every pending transfer is
// given up, so that a fault in the code under test shows as a problem instead of a test that never ends.
static constexpr Millis kGiveUp{24LL * 3600 * 1000};

// Everything the backend and its devices share. The devices hold it by shared_ptr, so it stays
// alive for a FakeDevice that outlasts the backend.
struct FakeBackend::State {
    FakeScript script;
    ManualClock clock;
    std::vector<std::string> log, problems;

    struct DeviceState {
        // Claims are added only while this is true, and close() clears them before it turns false.
        bool open = false;
        // Zero until setConfiguration succeeds.
        std::uint8_t configuration = 0;
        std::set<std::uint8_t> claimed;
    };
    // Runs parallel to script.devices: the same index means the same device in both.
    std::vector<DeviceState> devices;

    // One submitted bulk transfer with its outcome already decided; handleEvents delivers that
    // outcome once due is reached. It stays in State::pending until then, even after a cancel.
    struct Pending : Transfer {
        // A plain pointer, since the state owns the pending list and a shared_ptr back would form
        // a cycle. The backend's destructor clears it for transfers still pending.
        State* state = nullptr;
        size_t device = 0;
        std::uint8_t endpoint = 0;
        std::optional<Millis> due;  // none: never
        Status status = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> data;  // copied into the buffer on completion
        std::span<std::uint8_t> buffer;
        Completion done;
        // Set just before the completion runs, so a cancel that comes later, even from inside the
        // completion, does nothing.
        bool finished = false;
        void cancel() override;
    };
    std::vector<std::shared_ptr<Pending>> pending;

    std::string name(size_t d) const { return "dev" + std::to_string(d); }

    void note(size_t d, const std::string& what) { log.push_back(name(d) + " " + what); }
    void problem(const std::string& what) { problems.push_back(what); }

    // Finds the scripted interface with this number in the chosen configuration. While no
    // configuration is set, all of them are searched and the first match in script order wins.
    // Returns null when there is none.
    const FakeInterface* interfaceDesc(size_t d, int number) const {
        const FakeDeviceDesc& desc = script.devices[d];
        for (const FakeConfig& c : desc.configs)
            if (c.value == devices[d].configuration || devices[d].configuration == 0)
                for (const FakeInterface& i : c.interfaces)
                    if (i.info.number == number) return &i;
        return nullptr;
    }

    // Returns the first failure that applies to this call, or 0. The loop keeps going after a
    // match so that each entry for the call counts it: with one failure `on 1` and another `on 2`,
    // the first call yields the first status and the second call yields the second.
    static Status hit(std::vector<FakeFailure>& failures, std::string_view call) {
        Status result = 0;
        for (FakeFailure& f : failures) {
            if (f.call != call) continue;
            ++f.seen;
            if (!result && (f.on == 0 || f.seen == f.on)) result = f.status;
        }
        return result;
    }

    // Takes the next step off the queue if it is of the wanted kind; otherwise records a problem
    // and returns nothing.
    std::optional<FakeStep> next(FakeStep::Kind kind, const std::string& what) {
        if (script.steps.empty()) {
            problem("unexpected " + what + " (script ended)");
            return std::nullopt;
        }
        FakeStep step = script.steps.front();
        // Removed before the kind is checked, so a mismatch uses up the step and the next request
        // is compared with the one after it.
        script.steps.pop_front();
        if (step.kind != kind) {
            problem("line " + std::to_string(step.line) + ": got " + what);
            return std::nullopt;
        }
        return step;
    }
};

// Rewrites the outcome to an abort that is due now, but does not call the completion: that happens
// in a later handleEvents. Clearing the data leaves the caller's buffer untouched.
void FakeBackend::State::Pending::cancel() {
    if (finished || !state) return;
    state->note(device, "cancel " + hex8(endpoint));
    due = state->clock.now();
    status = kIOReturnAborted;
    count = 0;
    data.clear();
}

namespace {

// A handle on one scripted device. It has no state beyond its index, so two handles from separate
// list() calls see the same open flag, configuration and claims.
class FakeDevice final : public Device {
public:
    FakeDevice(std::shared_ptr<FakeBackend::State> s, size_t index) : s_(std::move(s)), i_(index) {}

    size_t index() const { return i_; }

    Status vendor(std::uint16_t& id) override {
        id = desc().vendor;
        return 0;
    }
    Status product(std::uint16_t& id) override {
        id = desc().product;
        return 0;
    }
    // The `configs` override changes only the number reported. With `configs 3` and one `config`
    // line, this gives 3 while configuration(1) returns kIOReturnBadArgument.
    Status configurationCount(std::uint8_t& count) override {
        count = desc().configCount.value_or(static_cast<std::uint8_t>(desc().configs.size()));
        return 0;
    }
    Status configuration(std::uint8_t index, ConfigInfo& out) override {
        if (index >= desc().configs.size()) return kIOReturnBadArgument;
        const FakeConfig& c = desc().configs[index];
        out.value = c.value;
        out.interfaces.clear();
        for (const FakeInterface& i : c.interfaces) out.interfaces.push_back(i.info);
        return 0;
    }
    // Lists the interfaces of the configuration in force. Before setConfiguration that value is 0,
    // so the list is empty unless the script declares a `config 0`.
    Status interfaces(std::vector<InterfaceInfo>& out) override {
        out.clear();
        for (const FakeConfig& c : desc().configs)
            if (c.value == dev().configuration)
                for (const FakeInterface& i : c.interfaces) out.push_back(i.info);
        return 0;
    }
    std::string where() override { return "fake " + s_->name(i_); }

    Status open() override {
        if (dev().open) return kIOReturnExclusiveAccess;
        dev().open = true;
        s_->note(i_, "open");
        return 0;
    }
    // Releases remaining claims first, so the log shows each release ahead of the close. Closing a
    // device that is not open logs nothing.
    void close() override {
        if (!dev().open) return;
        for (std::uint8_t n : dev().claimed) s_->note(i_, "release " + std::to_string(n));
        dev().claimed.clear();
        dev().open = false;
        s_->note(i_, "close");
    }
    // Accepts only values the script declares; an unknown one is answered with a stall, and the
    // current configuration stays as it was.
    Status setConfiguration(std::uint8_t value) override {
        if (!dev().open) return kIOReturnNotOpen;
        bool known = std::any_of(desc().configs.begin(), desc().configs.end(),
                                 [&](const FakeConfig& c) { return c.value == value; });
        if (!known) return kIOUSBPipeStalled;
        dev().configuration = value;
        s_->note(i_, "config " + std::to_string(value));
        return 0;
    }
    Status claimInterface(std::uint8_t number) override {
        if (!dev().open) return kIOReturnNotOpen;
        // insert reports whether the number was new, so a second claim without a release in
        // between is refused.
        if (!dev().claimed.insert(number).second) return kIOReturnExclusiveAccess;
        s_->note(i_, "claim " + std::to_string(number));
        return 0;
    }
    void releaseInterface(std::uint8_t number) override {
        if (dev().claimed.erase(number)) s_->note(i_, "release " + std::to_string(number));
    }
    Status clearHalt(std::uint8_t endpoint) override {
        if (!dev().open) return kIOReturnNotOpen;
        s_->note(i_, "clear-halt " + hex8(endpoint));
        return 0;
    }
    // Answers a setup request synchronously from the next step. An unexpected or differing packet
    // is recorded as a problem and stalls; a scripted status returns before any data is copied,
    // with done still 0.
    Status control(const SetupPacket& p, std::span<std::uint8_t> data, std::uint32_t& done) override {
        done = 0;
        if (!dev().open) {
            s_->problem(s_->name(i_) + ": setup request on a device that is not open");
            return kIOReturnNotOpen;
        }
        // Rebuilds the packet in wire order, with 16-bit fields low byte first: a wLength of
        // 0x0040 becomes 40 00.
        const std::uint8_t raw[8] = {p.bmRequestType, p.bRequest,
                                     static_cast<std::uint8_t>(p.wValue), static_cast<std::uint8_t>(p.wValue >> 8),
                                     static_cast<std::uint8_t>(p.wIndex), static_cast<std::uint8_t>(p.wIndex >> 8),
                                     static_cast<std::uint8_t>(p.wLength), static_cast<std::uint8_t>(p.wLength >> 8)};
        std::string what = "setup " + hex(raw);
        s_->note(i_, what);
        auto step = s_->next(FakeStep::Kind::Setup, what);
        if (!step) return kIOUSBPipeStalled;
        if (!std::equal(raw, raw + 8, step->bytes.begin())) {
            s_->problem("line " + std::to_string(step->line) + ": got " + what + ", expected setup " + hex(step->bytes));
            return kIOUSBPipeStalled;
        }
        if (step->status) return step->status;
        // Bounded by the reply, the caller's buffer and the length requested, so a 2-byte reply to
        // a 64-byte request is a short transfer with done = 2.
        size_t n = std::min({step->reply.size(), data.size(), static_cast<size_t>(p.wLength)});
        std::copy_n(step->reply.begin(), n, data.begin());
        done = static_cast<std::uint32_t>(n);
        return 0;
    }
    // Works out the transfer's result from the next step and queues it; the completion never runs
    // inside this call. Even a request the script did not expect returns 0 and then completes with
    // kIOReturnError. The buffer is not copied, so it must stay valid until the completion.
    Status submitBulk(std::uint8_t endpoint, std::span<std::uint8_t> buffer, Completion done,
                      std::shared_ptr<Transfer>& transfer) override {
        if (!dev().open) return kIOReturnNotOpen;
        bool in = endpoint & 0x80;
        std::string what = in ? "in " + hex8(endpoint) + " len " + std::to_string(buffer.size())
                              : "out " + hex8(endpoint) + (buffer.empty() ? "" : " ") + hex(buffer);
        s_->note(i_, what);

        auto p = std::make_shared<FakeBackend::State::Pending>();
        p->state = s_.get();
        p->device = i_;
        p->endpoint = endpoint;
        p->buffer = buffer;
        p->done = std::move(done);
        // Due at once by default; a step's `after` is added below, so `after 0.5` makes it 500 ms
        // later.
        p->due = s_->clock.now();
        auto step = s_->next(in ? FakeStep::Kind::In : FakeStep::Kind::Out, what);
        if (!step) {
            p->status = kIOReturnError;
        } else if (in) {
            if (step->len && *step->len != buffer.size())
                s_->problem("line " + std::to_string(step->line) + ": read of " + std::to_string(buffer.size()) +
                            " bytes, expected " + std::to_string(*step->len));
            // A reply longer than the read is cut to the buffer. With 6 scripted bytes and a
            // 4-byte read, 4 are delivered and the status becomes kIOReturnOverrun, unless the
            // script names a status of its own.
            size_t n = std::min(step->bytes.size(), buffer.size());
            p->data.assign(step->bytes.begin(), step->bytes.begin() + static_cast<long>(n));
            p->count = static_cast<std::uint32_t>(n);
            p->status = step->status;
            if (step->bytes.size() > buffer.size() && !p->status) p->status = kIOReturnOverrun;
        } else {
            // A write that differs is recorded as a problem but still completes with the step's
            // status. A `never` step carries no bytes to compare, so it is left out of the check.
            if (!step->never && !std::equal(buffer.begin(), buffer.end(), step->bytes.begin(), step->bytes.end()))
                s_->problem("line " + std::to_string(step->line) + ": got " + what + ", expected out " +
                            hex(step->bytes));
            p->status = step->status;
            p->count = step->status ? 0 : static_cast<std::uint32_t>(buffer.size());
        }
        if (step) {
            // Applied last so that it overrides the count worked out above; the data copied stays
            // the same.
            if (step->claims) p->count = *step->claims;
            if (step->never) p->due.reset();
            else *p->due += step->after;
        }
        s_->pending.push_back(p);
        transfer = p;
        return 0;
    }

private:
    const FakeDeviceDesc& desc() const { return s_->script.devices[i_]; }
    FakeBackend::State::DeviceState& dev() { return s_->devices[i_]; }

    std::shared_ptr<FakeBackend::State> s_;
    size_t i_;
};

}  // namespace

// The clock and the device states are set up from the script before it is moved into the state.
FakeBackend::FakeBackend(FakeScript script) : state_(std::make_shared<State>()) {
    state_->clock.set(script.clockStart);
    state_->devices.resize(script.devices.size());
    state_->script = std::move(script);
}

// Transfers that callers still hold can then be cancelled without effect once the backend is gone.
FakeBackend::~FakeBackend() {
    for (auto& p : state_->pending) p->state = nullptr;
}

Status FakeBackend::list(std::vector<std::shared_ptr<Device>>& out) {
    out.clear();
    for (size_t i = 0; i < state_->script.devices.size(); ++i) out.push_back(std::make_shared<FakeDevice>(state_, i));
    return 0;
}

// Completes at most one transfer per call, the earliest due, or lets the clock run on by limit if
// none falls due in that time. With the clock at 1000 s, a transfer `after 2` and calls of 500 ms,
// three calls only advance the clock and the fourth completes the transfer at 1002 s.
void FakeBackend::handleEvents(Millis limit) {
    State& s = *state_;
    Millis now = s.clock.now();
    // A transfer that never completes sorts behind the others. min_element returns the first of
    // equals, so transfers due at the same time complete in the order submitted.
    auto due = [](const std::shared_ptr<State::Pending>& p) { return p->due.value_or(Millis::max()); };
    auto first = std::min_element(s.pending.begin(), s.pending.end(),
                                  [&](const auto& a, const auto& b) { return due(a) < due(b); });
    if (first == s.pending.end() || due(*first) > now + limit) {
        s.clock.set(now + std::max(limit, Millis{0}));
        // Measured from the script's start time, not per transfer. Cancelling makes each transfer
        // due now, so the following calls hand them back as aborted, one at a time.
        if (s.clock.now() - s.script.clockStart > kGiveUp && !s.pending.empty()) {
            s.problem("transfers still pending after a day of waiting: given up");
            for (auto& p : s.pending) p->cancel();
        }
        return;
    }
    std::shared_ptr<State::Pending> p = *first;
    // Taken off the list before the completion runs, because the completion may submit again and
    // so change the vector; p keeps the transfer alive meanwhile.
    s.pending.erase(first);
    // The clock jumps forward to the due time but never back when the transfer was already
    // overdue.
    s.clock.set(std::max(now, due(p)));
    p->finished = true;
    std::copy(p->data.begin(), p->data.end(), p->buffer.begin());
    // Moved to a local so that whatever the completion captured is freed when this call returns,
    // even if someone still holds the transfer.
    Completion done = std::move(p->done);
    done(p->status, p->count);
}

// The text is parsed in full before any step is appended, so a malformed script leaves the queue
// unchanged. Line numbers in these steps count from the start of this text.
void FakeBackend::addSteps(std::string_view script) {
    FakeScript more = parseFakeScript(script);
    // Refusing devices also keeps the state's device list in step with the script's.
    if (!more.devices.empty() || !more.failures.empty()) throw FakeScriptError("only exchange steps can be added");
    for (FakeStep& st : more.steps) state_->script.steps.push_back(std::move(st));
}

void FakeBackend::pushStep(FakeStep step) { state_->script.steps.push_back(std::move(step)); }
void FakeBackend::dropSteps() { state_->script.steps.clear(); }

const Clock& FakeBackend::clock() const { return state_->clock; }
ManualClock& FakeBackend::manualClock() { return state_->clock; }

// Looks up the scripted failure for a call, and counts the call while doing so. Without a fake
// device the registry failures apply; otherwise the interface's come first, then the device's. A
// negative interface number skips the interface level.
Status FakeBackend::injected(std::string_view call, const Device* device, int interfaceNumber) {
    State& s = *state_;
    auto* fd = dynamic_cast<const FakeDevice*>(device);
    if (!fd) return State::hit(s.script.failures, call);
    size_t d = fd->index();
    if (interfaceNumber >= 0) {
        // The cast is valid because the description lives in the non-const script, and hit must
        // update its counters. Returning here leaves the device's counters alone, so a
        // device-level `on 2` counts only the calls the interface let through.
        if (auto* desc = const_cast<FakeInterface*>(s.interfaceDesc(d, interfaceNumber)))
            if (Status st = State::hit(desc->failures, call)) return st;
    }
    return State::hit(s.script.devices[d].failures, call);
}

const std::vector<std::string>& FakeBackend::log() const { return state_->log; }
const std::vector<std::string>& FakeBackend::problems() const { return state_->problems; }
size_t FakeBackend::stepsLeft() const { return state_->script.steps.size(); }
size_t FakeBackend::pendingTransfers() const { return state_->pending.size(); }

bool FakeBackend::anythingOpen() const {
    return std::any_of(state_->devices.begin(), state_->devices.end(),
                       [](const State::DeviceState& d) { return d.open || !d.claimed.empty(); });
}

}  // namespace nvusb
