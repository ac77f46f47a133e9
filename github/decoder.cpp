#include "decoder.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "case_fold.h"
#include "nesting_guard.h"
#include "platform.h"
#include "record_budget.h"
#include "search_limits.h"
#include "timestamp.h"
#include "utf8_repair.h"

namespace github {
namespace {

namespace json = boost::json;
// Boost.JSON's own alias of it is gone from Boost 1.90.
using boost::system::error_code;

enum class FieldId : std::uint8_t {
    None,
    TotalCount,
    Items,
    Number,
    IssueHTMLURL,
    Title,
    State,
    User,
    CreatedAt,
    Body,
    Login,
    UserHTMLURL
};

struct FieldKey {
    std::string_view key;  // as the service spells it
    FieldId id;
};

constexpr FieldKey kResultFields[] = {{"total_count", FieldId::TotalCount}, {"items", FieldId::Items}};
constexpr FieldKey kIssueFields[] = {
    {"number", FieldId::Number}, {"html_url", FieldId::IssueHTMLURL},
    {"title", FieldId::Title},   {"state", FieldId::State},
    {"user", FieldId::User},     {"created_at", FieldId::CreatedAt},
    {"body", FieldId::Body},
};
constexpr FieldKey kUserFields[] = {{"login", FieldId::Login}, {"html_url", FieldId::UserHTMLURL}};

// Longest key that can still match a field: each letter may be a three-byte Kelvin sign.
constexpr size_t kMaxMatchingKey = size_t{3} * 11;
// Enough of a refused value to recognise it in an error message.
constexpr size_t kMaxQuoted = 40;

template <size_t N>
const FieldKey* Match(const FieldKey (&fields)[N], std::string_view key) {
    for (const FieldKey& field : fields) {
        if (EqualFold(key, field.key)) return &field;
    }
    return nullptr;
}

// A refused value as an error message shows it: printable ASCII as it is, other bytes escaped, cut short.
std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text.substr(0, kMaxQuoted)) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
    }
    out += text.size() > kMaxQuoted ? "\"..." : "\"";
    return out;
}

void AppendCapped(std::string& out, std::string_view part, size_t cap) {
    if (out.size() <= cap) out.append(part.substr(0, cap + 1 - out.size()));
}

// Where in the answer's shape the parser is.
enum class Where : std::uint8_t { Start, Result, Items, Issue, User, Done };

// Boost.JSON's SAX events, turned straight into records.
struct Handler {
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    Handler(size_t maxRecordBytes, NestingGuard guard) : budget(maxRecordBytes), guard(guard) {}

    IssuesSearchResult result;
    RecordBudget budget;  // what the records and `text` may take from the heap
    Where where = Where::Start;
    const FieldKey* field = nullptr;  // the field the next value fills; null when no field wants it
    size_t skipDepth = 0;             // above zero while inside an array or object that no field wants
    size_t itemIndex = 0;             // 1-based position in "items" of the value being read, for messages
    NestingGuard guard;
    size_t depth = 0;                      // arrays and objects open, skipped ones included
    uintptr_t deepestFrame = UINTPTR_MAX;  // of the levels opened, for measuring what a level takes
    // The buffers but `text` are small and capped, and are left out of the budget.
    std::string key;      // the key being read, up to kMaxMatchingKey + 1 bytes
    std::string text;     // the string being read, when a field wants it and it comes in pieces
    std::string number;   // the number being read, up to kMaxQuoted + 1 bytes, for messages
    std::string refusal;  // why an event was refused

    Issue& CurrentIssue() { return result.Items.back(); }

    std::string FieldName() const {
        std::string name = "\"" + std::string(field->key) + "\"";
        if (where == Where::User) name += " of the user";
        if (where == Where::Issue || where == Where::User) name += " of item " + std::to_string(itemIndex);
        return name;
    }

    static std::string_view Expected(FieldId id) {
        switch (id) {
        case FieldId::TotalCount:
        case FieldId::Number: return "an integer within 64 bits";
        case FieldId::Items: return "an array of objects";
        case FieldId::User: return "an object";
        case FieldId::CreatedAt: return "an RFC 3339 date-time";
        default: return "a string";
        }
    }

    // Goes on where the budget paid for what the records are about to take, and refuses where it would not.
    bool WithinBudget(error_code& ec, bool paid) { return paid || Refuse(ec, budget.Refusal()); }

    bool Refuse(error_code& ec, std::string why) {
        refusal = std::move(why);
        ec = json::error::exception;
        return false;
    }

    // A value no field takes as it is: passed over under a key no field has; refused at the top, in place of an
    // item, or in a field that wants another kind. Returns whether to go on.
    bool PassOverOrRefuse(error_code& ec, std::string_view got) {
        switch (where) {
        case Where::Start: return Refuse(ec, "the answer must be a JSON object or null, got " + std::string(got));
        case Where::Items:
            ++itemIndex;
            return Refuse(ec, "item " + std::to_string(itemIndex) + " must be an object, got " + std::string(got));
        default:
            if (field == nullptr) return true;
            return Refuse(ec,
                          FieldName() + " must be " + std::string(Expected(field->id)) + ", got " + std::string(got));
        }
    }

    std::string* TextField() {
        switch (field == nullptr ? FieldId::None : field->id) {
        case FieldId::IssueHTMLURL: return &CurrentIssue().HTMLURL;
        case FieldId::Title: return &CurrentIssue().Title;
        case FieldId::State: return &CurrentIssue().State;
        case FieldId::Body: return &CurrentIssue().Body;
        case FieldId::Login: return &CurrentIssue().User.Login;
        case FieldId::UserHTMLURL: return &CurrentIssue().User.HTMLURL;
        default: return nullptr;
        }
    }

    bool WantsValue() const { return skipDepth == 0 && field != nullptr; }
    bool WantsText() const {
        return WantsValue() && field->id != FieldId::TotalCount && field->id != FieldId::Number &&
               field->id != FieldId::Items && field->id != FieldId::User;
    }

    // A value has ended: the next key chooses the field again.
    bool ValueEnds() {
        field = nullptr;
        return true;
    }

    // Counts a level opened, against what the stack holds. All else that opening a level does (reserving the
    // stack, refusing, following the answer's shape) stays out of the parser's recursive functions, whose frames
    // the stack takes once per level: inlined there, it doubles what a level of objects takes at -O2.
    bool Open(error_code& ec) {
        deepestFrame = std::min(deepestFrame, platform::StackPosition());
        if (guard.Admits(++depth)) return true;
        return TooDeepForTheStack(ec);
    }

    [[gnu::noinline]] bool TooDeepForTheStack(error_code& ec) { return Refuse(ec, guard.TooDeep()); }

    bool EndOfSkipped() {
        if (--skipDepth == 0) field = nullptr;
        return true;
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (!Open(ec)) return false;
        if (skipDepth > 0) return ++skipDepth, true;
        return ObjectOpens(ec);
    }

    [[gnu::noinline]] bool ObjectOpens(error_code& ec) {
        switch (where) {
        case Where::Start: where = Where::Result; return true;
        case Where::Items:
            ++itemIndex;
            where = Where::Issue;
            if (!WithinBudget(ec, budget.MakeRoomForOneMore(result.Items))) return false;
            result.Items.emplace_back();
            return true;
        default:
            if (field == nullptr) return skipDepth = 1, true;
            if (field->id != FieldId::User) return PassOverOrRefuse(ec, "an object");
            CurrentIssue().User = {};  // a repeated key replaces the earlier value whole
            where = Where::User;
            return ValueEnds();
        }
    }

    bool on_object_end(std::size_t, error_code&) {
        --depth;
        if (skipDepth > 0) return EndOfSkipped();
        switch (where) {
        case Where::Result: where = Where::Done; break;
        case Where::Issue: where = Where::Items; break;
        case Where::User: where = Where::Issue; break;
        default: break;
        }
        return ValueEnds();
    }

    bool on_array_begin(error_code& ec) {
        if (!Open(ec)) return false;
        if (skipDepth > 0) return ++skipDepth, true;
        return ArrayOpens(ec);
    }

    [[gnu::noinline]] bool ArrayOpens(error_code& ec) {
        if (where == Where::Start || where == Where::Items) return PassOverOrRefuse(ec, "an array");
        if (field == nullptr) return skipDepth = 1, true;
        if (field->id != FieldId::Items) return PassOverOrRefuse(ec, "an array");
        result.Items.clear();
        itemIndex = 0;
        where = Where::Items;
        return ValueEnds();
    }

    bool on_array_end(std::size_t, error_code&) {
        --depth;
        if (skipDepth > 0) return EndOfSkipped();
        where = Where::Result;
        return ValueEnds();
    }

    bool on_key_part(std::string_view part, std::size_t, error_code&) {
        if (skipDepth == 0) AppendCapped(key, part, kMaxMatchingKey);
        return true;
    }

    bool on_key(std::string_view part, std::size_t, error_code&) {
        if (skipDepth > 0) return true;
        AppendCapped(key, part, kMaxMatchingKey);
        switch (where) {
        case Where::Result: field = Match(kResultFields, key); break;
        case Where::Issue: field = Match(kIssueFields, key); break;
        case Where::User: field = Match(kUserFields, key); break;
        default: field = nullptr; break;
        }
        key.clear();
        return true;
    }

    // The string of a text field, repaired into its record. A string in several pieces is gathered first,
    // so that the field is allocated once and exactly.
    bool TakeText(error_code& ec, std::string_view whole) {
        std::string& target = *TextField();
        target.clear();  // a repeated key: the later value wins
        size_t size = RepairedUTF8Size(whole);
        if (!WithinBudget(ec, budget.MakeRoom(target, size))) return false;
        if (size == whole.size()) {
            target.assign(whole);  // well-formed, as nearly all text is
        } else {
            AppendRepairedUTF8(target, whole);
        }
        return true;
    }

    bool on_string_part(std::string_view part, std::size_t, error_code& ec) {
        if (!WantsText()) return true;
        if (!WithinBudget(ec, budget.MakeRoom(text, part.size()))) return false;
        text.append(part);
        return true;
    }

    bool on_string(std::string_view part, std::size_t, error_code& ec) {
        if (skipDepth > 0) return true;
        if (!WantsText()) return PassOverOrRefuse(ec, "a string");
        // Most strings arrive in one piece, and are taken straight from the parser's buffer.
        std::string_view whole = part;
        if (!text.empty()) {
            if (!WithinBudget(ec, budget.MakeRoom(text, part.size()))) return false;
            whole = text.append(part);
        }
        if (TextField() != nullptr) {
            if (!TakeText(ec, whole)) return false;
        } else if (auto createdAt = ParseRFC3339(whole)) {
            CurrentIssue().CreatedAt = *createdAt;
        } else {
            return PassOverOrRefuse(ec, Quote(whole));
        }
        text.clear();
        return ValueEnds();
    }

    bool on_number_part(std::string_view part, error_code&) {
        if (WantsValue()) AppendCapped(number, part, kMaxQuoted);
        return true;
    }

    // Every number ends here; only integers within 64 bits, written without fraction or exponent, are taken.
    bool Number(error_code& ec, std::string_view part, std::optional<int64_t> value) {
        if (skipDepth > 0) return true;
        AppendCapped(number, part, kMaxQuoted);
        std::string got = number.size() > kMaxQuoted ? number.substr(0, kMaxQuoted) + "..." : number;
        number.clear();
        if (!value || field == nullptr || (field->id != FieldId::TotalCount && field->id != FieldId::Number)) {
            return PassOverOrRefuse(ec, got);
        }
        (field->id == FieldId::TotalCount ? result.TotalCount : CurrentIssue().Number) = *value;
        return ValueEnds();
    }

    bool on_int64(int64_t value, std::string_view part, error_code& ec) {
        // "-0" is an integer too, and reaches here; "1.0" and "1e2" do not.
        return Number(ec, part, value);
    }
    bool on_uint64(uint64_t, std::string_view part, error_code& ec) { return Number(ec, part, {}); }
    bool on_double(double, std::string_view part, error_code& ec) { return Number(ec, part, {}); }

    bool on_bool(bool value, error_code& ec) {
        if (skipDepth > 0) return true;
        return PassOverOrRefuse(ec, value ? "true" : "false") && ValueEnds();
    }

    bool on_null(error_code&) {
        if (skipDepth > 0) return true;
        switch (where) {
        case Where::Start: where = Where::Done; return true;
        case Where::Items: ++itemIndex; return true;  // a null item carries no issue: it is passed over
        default: return ValueEnds();                  // null leaves the field as it was
        }
    }

    bool on_comment_part(std::string_view, error_code&) { return true; }
    bool on_comment(std::string_view, error_code&) { return true; }
};

json::parse_options Options(size_t maxDepth) {
    json::parse_options options;
    options.max_depth = maxDepth;
    // Strings are repaired to valid UTF-8 by the handler rather than refused by the parser.
    options.allow_invalid_utf8 = true;
    return options;
}

// The most stack one more level of nesting takes the parser with this handler, an array's or an object's, entered
// for the first time or again on resuming (through other functions of the parser). Frame sizes depend on the
// compiler and its flags (docs/limits.md has those measured), so it is measured on this build: the largest step
// between the deepest frames of two answers one level apart. Zero where it cannot be, as on a stack that grows up.
size_t MeasureStackPerLevel() {
    constexpr size_t kLevels = 16;
    size_t most = 0;
    for (std::string_view open : {"[", R"({"":)"}) {
        uintptr_t entered[kLevels + 1];  // of `levels` levels opened in one piece
        uintptr_t resumed[kLevels + 1];  // of one more level, opened after the parser resumed those
        for (size_t levels = 1; levels <= kLevels; ++levels) {
            std::string body = R"({"x":)";
            for (size_t i = 0; i < levels; ++i) body += open;
            json::basic_parser<Handler> parser(Options(kLevels + 2), SIZE_MAX, NestingGuard(0, kLevels + 2));
            Handler& handler = parser.handler();
            error_code ec;
            parser.write_some(true, body.data(), body.size(), ec);
            entered[levels] = handler.deepestFrame;
            handler.deepestFrame = UINTPTR_MAX;
            parser.write_some(true, open.data(), open.size(), ec);
            resumed[levels] = handler.deepestFrame;
            if (ec) return 0;
        }
        // From two levels on, so that every step is one of `open`, not the object around them.
        for (size_t levels = 2; levels < kLevels; ++levels) {
            for (const uintptr_t* frames : {entered, resumed}) {
                if (frames[levels + 1] >= frames[levels]) return 0;
                most = std::max<size_t>(most, frames[levels] - frames[levels + 1]);
            }
        }
    }
    return most;
}

size_t StackPerLevel() {
    static const size_t perLevel = MeasureStackPerLevel();
    return perLevel;
}

}  // namespace

struct DecoderState {
    explicit DecoderState(const Limits& limits)
        : parser(Options(limits.MaxDepth), limits.MaxRecordBytes, NestingGuard(StackPerLevel(), limits.MaxDepth)),
          maxDepth(limits.MaxDepth) {}

    json::basic_parser<Handler> parser;
    SurrogateEscapeRepair repair;
    size_t maxDepth;
    size_t offset = 0;  // bytes of the body the parser has taken
    std::string error;
    bool outOfMemory = false;  // kept apart from `error`, whose text would need memory too

    Decoder::Progress Parse(std::string_view text, bool more) {
        Handler& handler = parser.handler();
        if (!handler.guard.Enter(handler.depth)) {
            error = handler.guard.TooDeep() + " at byte " + std::to_string(offset);
            return Decoder::Progress::Failed;
        }
        error_code ec;
        size_t used = parser.write_some(more, text.data(), text.size(), ec);
        offset += used;
        if (!ec) return parser.done() ? Decoder::Progress::Complete : Decoder::Progress::NeedMore;
        if (ec == json::error::exception) {
            error = parser.handler().refusal;
        } else if (ec == json::error::too_deep) {
            error = "arrays and objects nested deeper than " + std::to_string(maxDepth) + " levels";
        } else if (ec == json::error::incomplete) {
            error = "the body ended before its JSON value did";
        } else {
            error = "invalid JSON (" + ec.message() + ")";
        }
        error += " at byte " + std::to_string(offset);
        return Decoder::Progress::Failed;
    }
};

Decoder::Decoder(const Limits& limits) : state_(std::make_unique<DecoderState>(limits)) {}
Decoder::~Decoder() = default;

Decoder::Progress Decoder::Feed(std::string_view chunk) {
    DecoderState& state = *state_;
    if (!state.error.empty() || state.outOfMemory) return Progress::Failed;
    if (state.parser.done()) return Progress::Complete;
    try {
        return state.Parse(state.repair.Push(chunk), true);
    } catch (const std::bad_alloc&) {
        state.outOfMemory = true;
        return Progress::Failed;
    }
}

Result<IssuesSearchResult> Decoder::Finish() {
    DecoderState& state = *state_;
    try {
        if (state.error.empty() && !state.outOfMemory && !state.parser.done()) {
            state.Parse(state.repair.Finish(), false);
        }
        if (state.outOfMemory) state.error = "out of memory at byte " + std::to_string(state.offset);
        if (!state.error.empty()) return Error{"decoding the answer: " + state.error};
        return std::move(state.parser.handler().result);
    } catch (const std::bad_alloc&) {
        return Error{"out of memory"};
    }
}

}  // namespace github
