#include "decoder.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "case_fold.h"
#include "search_limits.h"
#include "timestamp.h"
#include "utf8_repair.h"

namespace github {
namespace {

namespace json = boost::json;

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

// What a string holds on the heap, beyond the bytes inside the object itself.
size_t HeapBytes(const std::string& text) {
    static const size_t inlineCapacity = std::string().capacity();
    return text.capacity() > inlineCapacity ? text.capacity() + 1 : 0;
}

// Where in the answer's shape the parser is.
enum class Where : std::uint8_t { Start, Result, Items, Issue, User, Done };

// Boost.JSON's SAX events, turned straight into records.
struct Handler {
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_string_size = -1;
    static constexpr std::size_t max_key_size = -1;

    explicit Handler(size_t maxRecordBytes) : maxRecordBytes(maxRecordBytes) {}

    IssuesSearchResult result;
    size_t maxRecordBytes;
    size_t recordBytes = 0;  // heap bytes the records and the buffers below have taken, never given back
    Where where = Where::Start;
    const FieldKey* field = nullptr;  // the field the next value fills; null when no field wants it
    size_t skipDepth = 0;             // above zero while inside an array or object that no field wants
    size_t itemIndex = 0;             // 1-based position in "items" of the value being read, for messages
    std::string key;                  // the key being read, up to kMaxMatchingKey + 1 bytes
    std::string text;                 // the string being read, when a field wants it and it comes in pieces
    std::string number;               // the number being read, up to kMaxQuoted + 1 bytes, for messages
    std::string refusal;              // why an event was refused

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

    // Counts heap bytes the records are about to take; past the budget, decoding stops before they are taken.
    // Memory given back is not counted back, so the count never falls short of what is held.
    bool Spend(boost::system::error_code& ec, size_t bytes) {
        recordBytes += bytes;
        if (recordBytes <= maxRecordBytes) return true;
        return Refuse(ec, "the answer's records are larger than " + SizeText(maxRecordBytes));
    }

    // Makes room for `more` bytes in `text` as the string itself would, doubling, but pays for it first.
    bool Reserve(boost::system::error_code& ec, std::string& text, size_t more) {
        size_t needed = text.size() + more;
        if (needed <= text.capacity()) return true;
        size_t grown = std::max(needed, 2 * text.capacity());
        if (!Spend(ec, grown + 1 - HeapBytes(text))) return false;
        text.reserve(grown);
        return true;
    }

    bool AddItem(boost::system::error_code& ec) {
        std::vector<Issue>& items = result.Items;
        if (items.size() == items.capacity()) {
            size_t grown = std::max<size_t>(8, 2 * items.capacity());
            if (!Spend(ec, (grown - items.capacity()) * sizeof(Issue))) return false;
            items.reserve(grown);
        }
        items.emplace_back();
        return true;
    }

    bool Refuse(boost::system::error_code& ec, std::string why) {
        refusal = std::move(why);
        ec = json::error::exception;
        return false;
    }

    // A value where the shape has no field for it: at the top, in place of an item, or in a field that wants
    // another kind. Returns whether the value is fine to pass over.
    bool Misplaced(boost::system::error_code& ec, std::string_view got) {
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

    // After a value, the next key chooses the field again.
    bool Filled() {
        field = nullptr;
        return true;
    }

    bool EndOfSkipped() {
        if (--skipDepth == 0) field = nullptr;
        return true;
    }

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code& ec) {
        if (skipDepth > 0) return ++skipDepth, true;
        switch (where) {
        case Where::Start: where = Where::Result; return true;
        case Where::Items:
            ++itemIndex;
            where = Where::Issue;
            return AddItem(ec);
        default:
            if (field == nullptr) return skipDepth = 1, true;
            if (field->id != FieldId::User) return Misplaced(ec, "an object");
            CurrentIssue().User = {};  // a repeated key replaces the earlier value whole
            where = Where::User;
            return Filled();
        }
    }

    bool on_object_end(std::size_t, boost::system::error_code&) {
        if (skipDepth > 0) return EndOfSkipped();
        switch (where) {
        case Where::Result: where = Where::Done; break;
        case Where::Issue: where = Where::Items; break;
        case Where::User: where = Where::Issue; break;
        default: break;
        }
        return Filled();
    }

    bool on_array_begin(boost::system::error_code& ec) {
        if (skipDepth > 0) return ++skipDepth, true;
        if (where == Where::Start || where == Where::Items) return Misplaced(ec, "an array");
        if (field == nullptr) return skipDepth = 1, true;
        if (field->id != FieldId::Items) return Misplaced(ec, "an array");
        result.Items.clear();
        itemIndex = 0;
        where = Where::Items;
        return Filled();
    }

    bool on_array_end(std::size_t, boost::system::error_code&) {
        if (skipDepth > 0) return EndOfSkipped();
        where = Where::Result;
        return Filled();
    }

    bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
        if (skipDepth == 0) AppendCapped(key, part, kMaxMatchingKey);
        return true;
    }

    bool on_key(std::string_view part, std::size_t, boost::system::error_code&) {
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
    bool TakeText(boost::system::error_code& ec, std::string_view whole) {
        std::string& target = *TextField();
        target.clear();  // a repeated key: the later value wins
        size_t size = RepairedUTF8Size(whole);
        if (!Reserve(ec, target, size)) return false;
        if (size == whole.size()) {
            target.assign(whole);  // well-formed, as nearly all text is
        } else {
            AppendRepairedUTF8(target, whole);
        }
        return true;
    }

    bool on_string_part(std::string_view part, std::size_t, boost::system::error_code& ec) {
        if (!WantsText()) return true;
        if (!Reserve(ec, text, part.size())) return false;
        text.append(part);
        return true;
    }

    bool on_string(std::string_view part, std::size_t, boost::system::error_code& ec) {
        if (skipDepth > 0) return true;
        if (!WantsText()) return Misplaced(ec, "a string");
        // Most strings arrive in one piece, and are taken straight from the parser's buffer.
        std::string_view whole = part;
        if (!text.empty()) {
            if (!Reserve(ec, text, part.size())) return false;
            whole = text.append(part);
        }
        if (TextField() != nullptr) {
            if (!TakeText(ec, whole)) return false;
        } else if (auto createdAt = ParseRFC3339(whole)) {
            CurrentIssue().CreatedAt = *createdAt;
        } else {
            return Misplaced(ec, Quote(whole));
        }
        text.clear();
        return Filled();
    }

    bool on_number_part(std::string_view part, boost::system::error_code&) {
        if (WantsValue()) AppendCapped(number, part, kMaxQuoted);
        return true;
    }

    // Every number ends here; only integers within 64 bits, written without fraction or exponent, are taken.
    bool Number(boost::system::error_code& ec, std::string_view part, std::optional<int64_t> value) {
        if (skipDepth > 0) return true;
        AppendCapped(number, part, kMaxQuoted);
        std::string got = number.size() > kMaxQuoted ? number.substr(0, kMaxQuoted) + "..." : number;
        number.clear();
        if (!value || field == nullptr || (field->id != FieldId::TotalCount && field->id != FieldId::Number)) {
            return Misplaced(ec, got);
        }
        (field->id == FieldId::TotalCount ? result.TotalCount : CurrentIssue().Number) = *value;
        return Filled();
    }

    bool on_int64(int64_t value, std::string_view part, boost::system::error_code& ec) {
        // "-0" is an integer too, and reaches here; "1.0" and "1e2" do not.
        return Number(ec, part, value);
    }
    bool on_uint64(uint64_t, std::string_view part, boost::system::error_code& ec) { return Number(ec, part, {}); }
    bool on_double(double, std::string_view part, boost::system::error_code& ec) { return Number(ec, part, {}); }

    bool on_bool(bool value, boost::system::error_code& ec) {
        if (skipDepth > 0) return true;
        return Misplaced(ec, value ? "true" : "false") && Filled();
    }

    bool on_null(boost::system::error_code&) {
        if (skipDepth > 0) return true;
        switch (where) {
        case Where::Start: where = Where::Done; return true;
        case Where::Items: ++itemIndex; return true;  // a null item carries no issue: it is passed over
        default: return Filled();                     // null leaves the field as it was
        }
    }

    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

json::parse_options Options(size_t maxDepth) {
    json::parse_options options;
    options.max_depth = maxDepth;
    // Strings are repaired to valid UTF-8 by the handler rather than refused by the parser.
    options.allow_invalid_utf8 = true;
    return options;
}

}  // namespace

struct DecoderState {
    explicit DecoderState(const Limits& limits)
        : parser(Options(limits.MaxDepth), limits.MaxRecordBytes), maxDepth(limits.MaxDepth) {}

    json::basic_parser<Handler> parser;
    SurrogateEscapeRepair repair;
    size_t maxDepth;
    size_t offset = 0;  // bytes of the body the parser has taken
    std::string error;
    bool outOfMemory = false;  // kept apart from `error`, whose text would need memory too

    Decoder::Progress Parse(std::string_view text, bool more) {
        boost::system::error_code ec;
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
