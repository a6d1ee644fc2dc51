/*
 * Reads one flat JSON record by streaming it through a SAX handler, so no document tree is built.
 * read_flat_record hands the expected keys to a Collector, the parser calls it token by token, and
 * a callback that returns false ends the parse. The nesting depth, kept by open and close,
 * separates the record's own values from those deeper down. The result is asked for once, after a
 * successful parse, because it moves the values out.
 */
#include "shell/flat_record.h"

#include <nlohmann/json.hpp>

namespace norvane_lib {

namespace {

// Collects the top-level values; anything nested counts as one Nested value.
class Collector : public nlohmann::json_sax<nlohmann::json> {
  public:
    // The keys are only viewed, not copied, so the caller's array must outlive the collector. Each
    // value starts as Null until its key or element arrives.
    explicit Collector(std::span<const std::string_view> keys)
        : keys_(keys), values_(keys.size()), seen_(keys.size(), false) {}

    bool null() override { return scalar(FlatValue{}); }
    bool boolean(bool value) override {
        FlatValue v;
        v.kind = FlatValue::Kind::Boolean;
        v.boolean = value;
        return scalar(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        // The library calls this for integers with a minus sign, hence the false flag. The double
        // may round beyond 2^53, while the text keeps the digits exact.
        return number(static_cast<double>(value), std::to_string(value), false);
    }
    bool number_unsigned(number_unsigned_t value) override {
        return number(static_cast<double>(value), std::to_string(value), true);
    }
    bool number_float(number_float_t value, const string_t& text) override {
        // Integers too wide for 64 bits arrive here as floats with their source text:
        // 18446744073709551616 is all digits and counts as an integer, 1.0 and 1e3 do not.
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return number(value, text, digits);
    }
    bool string(string_t& value) override {
        FlatValue v;
        v.kind = FlatValue::Kind::String;
        v.text = value;
        return scalar(std::move(v));
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Shape::Array); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        // Names inside nested objects are passed over, so an "x" at depth 2 neither fills nor
        // duplicates the expected "x".
        if (depth_ != 1)
            return true;
        // Stays empty for an unknown key, which makes place drop the value that follows.
        current_.reset();
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == name) {
                if (seen_[i])
                    return false; // an expected key given twice
                seen_[i] = true;
                current_ = i;
            }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<std::vector<FlatValue>> result() {
        if (shape_ == Shape::Object) {
            // In a completed parse each key was followed by its value, so the seen flags alone
            // prove that the slots are filled.
            for (bool seen : seen_)
                if (!seen)
                    return std::nullopt;
        } else if (shape_ != Shape::Array || elements_ != keys_.size()) {
            return std::nullopt;
        }
        return std::move(values_);
    }

  private:
    enum class Shape { None, Object, Array };

    bool number(double value, std::string text, bool integer) {
        FlatValue v;
        v.kind = FlatValue::Kind::Number;
        v.number = value;
        v.text = std::move(text);
        v.integer = integer;
        return scalar(std::move(v));
    }

    // A value at the top level itself (not in an object or array) is no record.
    bool scalar(FlatValue value) {
        if (depth_ == 0)
            return false;
        if (depth_ == 1)
            place(std::move(value));
        return true;
    }

    // A nested value takes its slot before the depth rises. For {"x":[1,2]} the inner open marks x
    // as Nested at depth 1, then 1 and 2 arrive at depth 2 and are ignored by scalar.
    bool open(Shape shape) {
        if (depth_ == 0)
            shape_ = shape;
        else if (depth_ == 1)
            place(nested());
        ++depth_;
        return true;
    }

    static FlatValue nested() {
        FlatValue v;
        v.kind = FlatValue::Kind::Nested;
        return v;
    }

    bool close() {
        --depth_;
        return true;
    }

    void place(FlatValue value) {
        if (shape_ == Shape::Object) {
            if (current_)
                values_[*current_] = std::move(value);
            current_.reset();
        } else {
            // Surplus elements are counted but not stored: with six keys a seventh element makes
            // the count 7, and result refuses the array.
            if (elements_ < values_.size())
                values_[elements_] = std::move(value);
            ++elements_;
        }
    }

    std::span<const std::string_view> keys_;
    std::vector<FlatValue> values_;
    std::vector<bool> seen_;
    std::optional<std::size_t> current_;
    std::size_t elements_ = 0;
    // 0 outside the record, 1 directly inside it, 2 or more within a nested value.
    int depth_ = 0;
    Shape shape_ = Shape::None;
};

} // namespace

std::optional<std::vector<FlatValue>> read_flat_record(std::string_view text,
                                                       std::span<const std::string_view> keys) {
    // The parser would skip a byte-order mark; only white space may stand around the value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return std::nullopt;
    Collector collector(keys);
    // The last argument makes the parse strict, so other text after the value fails it.
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &collector,
                                            nlohmann::json::input_format_t::json, true);
    if (!parsed)
        return std::nullopt;
    return collector.result();
}

} // namespace norvane_lib
