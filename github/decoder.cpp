#include "decoder.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "case_fold.h"
#include "record_budget.h"
#include "search_limits.h"
#include "timestamp.h"
#include "utf8_repair.h"

namespace github {
namespace {

namespace json = boost::json;
// Boost.JSON's own alias of it is gone from Boost 1.90.
using boost::system::error_code;

// A field of a record, as the service spells its key, and the member its value goes to. The member's type is the
// field's kind: what the value must be (an integer, a string, a time stamp, the array of items, the user object)
// and what it becomes.
template <typename Record>
struct Field {
    std::string_view key;
    std::variant<int64_t Record::*, std::string Record::*, Timestamp Record::*, std::vector<Issue> Record::*,
                 User Record::*>
        member;
};

constexpr Field<IssuesSearchResult> kResultFields[] = {
    {"total_count", &IssuesSearchResult::TotalCount},
    {"items", &IssuesSearchResult::Items},
};
constexpr Field<Issue> kIssueFields[] = {
    {"number", &Issue::Number}, {"html_url", &Issue::HTMLURL},     {"title", &Issue::Title}, {"state", &Issue::State},
    {"user", &Issue::User},     {"created_at", &Issue::CreatedAt}, {"body", &Issue::Body},
};
constexpr Field<User> kUserFields[] = {
    {"login", &User::Login},
    {"html_url", &User::HTMLURL},
};

// Where the value of the field the latest key chose goes, in the record being read; nothing when no field wants
// it.
using Target = std::variant<std::monostate, int64_t*, std::string*, Timestamp*, std::vector<Issue>*, User*>;

// What a field of each kind must be, in a refusal's words.
struct Expected {
    std::string_view operator()(std::monostate) const { return "nothing"; }
    std::string_view operator()(int64_t*) const { return "an integer within 64 bits"; }
    std::string_view operator()(std::string*) const { return "a string"; }
    std::string_view operator()(Timestamp*) const { return "an RFC 3339 date-time"; }
    std::string_view operator()(std::vector<Issue>*) const { return "an array of objects"; }
    std::string_view operator()(User*) const { return "an object"; }
};

template <typename Record, size_t N>
constexpr size_t LongestKey(const Field<Record> (&fields)[N]) {
    size_t longest = 0;
    for (const Field<Record>& field : fields) longest = std::max(longest, field.key.size());
    return longest;
}

// Longest key that can still match a field: each letter may be a three-byte Kelvin sign.
constexpr size_t kMaxMatchingKey =
    3 * std::max({LongestKey(kResultFields), LongestKey(kIssueFields), LongestKey(kUserFields)});
// Enough of a refused value to recognise it in an error message.
constexpr size_t kMaxQuoted = 40;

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

    explicit Handler(size_t maxRecordBytes) : budget(maxRecordBytes) {}

    IssuesSearchResult result;
    RecordBudget budget;  // what the records and `text` may take from the heap
    Where where = Where::Start;
    Target target;              // where the next value goes
    std::string_view fieldKey;  // the key of the field it fills, for messages
    size_t skipDepth = 0;       // above zero while inside an array or object that no field wants
    size_t itemIndex = 0;       // 1-based position in "items" of the value being read, for messages
    // The buffers but `text` are small and capped, and are left out of the budget.
    std::string key;      // the key being read, up to kMaxMatchingKey + 1 bytes
    std::string text;     // the string being read, when a field wants it and it comes in pieces
    std::string number;   // the number being read, up to kMaxQuoted + 1 bytes, for messages
    std::string refusal;  // why an event was refused

    Issue& CurrentIssue() { return result.Items.back(); }

    // Chooses the field of `record` that `key` names, if any.
    template <typename Record, size_t N>
    void Select(const Field<Record> (&fields)[N], Record& record) {
        for (const Field<Record>& field : fields) {
            if (!EqualFold(key, field.key)) continue;
            fieldKey = field.key;
            target = std::visit([&](auto member) -> Target { return &(record.*member); }, field.member);
            return;
        }
        target = {};
    }

    std::string FieldName() const {
        std::string name = "\"" + std::string(fieldKey) + "\"";
        if (where == Where::User) name += " of the user";
        if (where == Where::Issue || where == Where::User) name += " of item " + std::to_string(itemIndex);
        return name;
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
            if (std::holds_alternative<std::monostate>(target)) return true;
            return Refuse(ec, FieldName() + " must be " + std::string(std::visit(Expected{}, target)) + ", got " +
                                  std::string(got));
        }
    }

    // Whether the string being read goes into a record: a text field's, or a time stamp's.
    bool WantsString() const {
        return skipDepth == 0 &&
               (std::holds_alternative<std::string*>(target) || std::holds_alternative<Timestamp*>(target));
    }

    // A value has ended: the next key chooses the field again.
    bool ValueEnds() {
        target = {};
        return true;
    }

    bool EndOfSkipped() {
        if (--skipDepth == 0) target = {};
        return true;
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (skipDepth > 0) return ++skipDepth, true;
        switch (where) {
        case Where::Start: where = Where::Result; return true;
        case Where::Items:
            ++itemIndex;
            where = Where::Issue;
            if (!WithinBudget(ec, budget.MakeRoomForOneMore(result.Items))) return false;
            result.Items.emplace_back();
            return true;
        default:
            if (std::holds_alternative<std::monostate>(target)) return skipDepth = 1, true;
            User* const* user = std::get_if<User*>(&target);
            if (user == nullptr) return PassOverOrRefuse(ec, "an object");
            **user = {};  // a repeated key replaces the earlier value whole
            where = Where::User;
            return ValueEnds();
        }
    }

    bool on_object_end(std::size_t, error_code&) {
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
        if (skipDepth > 0) return ++skipDepth, true;
        if (where == Where::Start || where == Where::Items) return PassOverOrRefuse(ec, "an array");
        if (std::holds_alternative<std::monostate>(target)) return skipDepth = 1, true;
        std::vector<Issue>* const* items = std::get_if<std::vector<Issue>*>(&target);
        if (items == nullptr) return PassOverOrRefuse(ec, "an array");
        (*items)->clear();
        itemIndex = 0;
        where = Where::Items;
        return ValueEnds();
    }

    bool on_array_end(std::size_t, error_code&) {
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
        case Where::Result: Select(kResultFields, result); break;
        case Where::Issue: Select(kIssueFields, CurrentIssue()); break;
        case Where::User: Select(kUserFields, CurrentIssue().User); break;
        default: target = {}; break;
        }
        key.clear();
        return true;
    }

    // The string of a text field, repaired into its record. A string in several pieces is gathered first,
    // so that the field is allocated once and exactly.
    bool TakeText(error_code& ec, std::string& field, std::string_view whole) {
        field.clear();  // a repeated key: the later value wins
        size_t size = RepairedUTF8Size(whole);
        if (!WithinBudget(ec, budget.MakeRoom(field, size))) return false;
        if (size == whole.size()) {
            field.assign(whole);  // well-formed, as nearly all text is
        } else {
            AppendRepairedUTF8(field, whole);
        }
        return true;
    }

    bool on_string_part(std::string_view part, std::size_t, error_code& ec) {
        if (!WantsString()) return true;
        if (!WithinBudget(ec, budget.MakeRoom(text, part.size()))) return false;
        text.append(part);
        return true;
    }

    bool on_string(std::string_view part, std::size_t, error_code& ec) {
        if (skipDepth > 0) return true;
        if (!WantsString()) return PassOverOrRefuse(ec, "a string");
        // Most strings arrive in one piece, and are taken straight from the parser's buffer.
        std::string_view whole = part;
        if (!text.empty()) {
            if (!WithinBudget(ec, budget.MakeRoom(text, part.size()))) return false;
            whole = text.append(part);
        }
        if (std::string* const* field = std::get_if<std::string*>(&target)) {
            if (!TakeText(ec, **field, whole)) return false;
        } else if (auto createdAt = ParseRFC3339(whole)) {
            *std::get<Timestamp*>(target) = *createdAt;
        } else {
            return PassOverOrRefuse(ec, Quote(whole));
        }
        text.clear();
        return ValueEnds();
    }

    bool on_number_part(std::string_view part, error_code&) {
        if (skipDepth == 0 && !std::holds_alternative<std::monostate>(target)) AppendCapped(number, part, kMaxQuoted);
        return true;
    }

    // Every number ends here; only integers within 64 bits, written without fraction or exponent, are taken.
    bool Number(error_code& ec, std::string_view part, std::optional<int64_t> value) {
        if (skipDepth > 0) return true;
        AppendCapped(number, part, kMaxQuoted);
        std::string got = number.size() > kMaxQuoted ? number.substr(0, kMaxQuoted) + "..." : number;
        number.clear();
        int64_t* const* field = std::get_if<int64_t*>(&target);
        if (!value || field == nullptr) return PassOverOrRefuse(ec, got);
        **field = *value;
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

json::parse_options Options() {
    json::parse_options options;
    options.max_depth = kMaxNesting;
    // Strings are repaired to valid UTF-8 by the handler rather than refused by the parser.
    options.allow_invalid_utf8 = true;
    return options;
}

}  // namespace

struct DecoderState {
    explicit DecoderState(const Limits& limits) : parser(Options(), limits.MaxRecordBytes) {}

    json::basic_parser<Handler> parser;
    SurrogateEscapeRepair repair;
    size_t offset = 0;  // bytes of the body the parser has taken
    std::string error;
    bool outOfMemory = false;  // kept apart from `error`, whose text would need memory too

    Decoder::Progress Parse(std::string_view text, bool more) {
        error_code ec;
        size_t used = parser.write_some(more, text.data(), text.size(), ec);
        offset += used;
        if (!ec) return parser.done() ? Decoder::Progress::Complete : Decoder::Progress::NeedMore;
        if (ec == json::error::exception) {
            error = parser.handler().refusal;
        } else if (ec == json::error::too_deep) {
            error = "arrays and objects nested deeper than " + std::to_string(kMaxNesting) + " levels";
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
