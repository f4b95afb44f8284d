// wsprintfA's formatting, over 32-bit arguments read from the emulated stack.
#include <algorithm>

#include "core/win32/le_bytes.h"
#include "core/win32/system_imports.h"

namespace core::win32 {
namespace {

struct Field {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  size_t width = 0;
  // Optional because "%s" and "%.0s" differ: the first prints the whole text, the second none of
  // it.
  std::optional<size_t> precision;
};

constexpr size_t kMaxField = 1024;  // widths and precisions beyond the output are pointless

// Reads digits into `value`, saturating so a huge number cannot overflow.
void ReadNumber(std::string_view format, size_t& i, size_t& value) {
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Capping after each digit keeps value * 10 + 9 at 10249 or less, so it cannot wrap. "99999"
    // goes 9, 99, 999, 1024, 1024, with every digit still consumed.
    value = std::min(kMaxField, value * 10 + static_cast<size_t>(format[i] - '0'));
    ++i;
  }
}

std::string Digits(uint32_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  // Remainders come out lowest digit first, so each goes in at the front: 255 in base 16 gives
  // "f", then "ff". Testing at the end lets 0 print as "0".
  do {
    text.insert(text.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

// Lays out sign and body in the width, never cutting them. `sign` is separate so that zeros go
// after it: width 6 with "-" and "42" leaves a fill of 3, giving "-00042" with the zero flag. The
// left flag is tested first, so it overrides zero.
std::string Pad(std::string body, const Field& field, std::string_view sign = {}) {
  const size_t length = sign.size() + body.size();
  if (length >= field.width) return std::string(sign) + body;
  const size_t fill = field.width - length;
  if (field.left) return std::string(sign) + body + std::string(fill, ' ');
  if (field.zero) return std::string(sign) + std::string(fill, '0') + body;
  return std::string(fill, ' ') + std::string(sign) + body;
}

}  // namespace

Formatted FormatLikeWsprintf(std::string_view format,
                             const std::function<uint32_t()>& next_argument,
                             const std::function<std::optional<std::string>(uint32_t)>& read_string,
                             size_t limit) {
  Formatted out;
  // The test for 0 keeps limit - 1 from wrapping to a huge size.
  const size_t room = limit == 0 ? 0 : limit - 1;
  auto finish = [&] {
    // The loop checks the length only between fields, so one wide field can run past `room`; the
    // excess is cut here, on the error returns too.
    if (out.text.size() > room) out.text.resize(room);
    return out;
  };
  for (size_t i = 0; i < format.size() && out.text.size() < room; ++i) {
    if (format[i] != '%') {
      out.text.push_back(format[i]);
      continue;
    }
    if (++i >= format.size()) break;
    Field field;
    // Flags may repeat and come in any order. A '0' is a flag only before the first width digit:
    // in "%010d" the first zero sets the flag and "10" is the width.
    for (; i < format.size(); ++i) {
      if (format[i] == '-') field.left = true;
      else if (format[i] == '0') field.zero = true;
      else if (format[i] == '#') field.alternate = true;
      else break;
    }
    ReadNumber(format, i, field.width);
    if (i < format.size() && format[i] == '.') {
      size_t precision = 0;
      ReadNumber(format, ++i, precision);
      // A '.' with no digits after it counts as precision 0.
      field.precision = precision;
    }
    bool wide = false;
    while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) {
      // The last prefix wins, and only the cases 'c' and 's' look at it.
      wide = format[i] == 'l';
      ++i;
    }
    if (i >= format.size()) break;
    const char type = format[i];
    switch (type) {
      case 'd':
      case 'i': {
        const auto value = static_cast<int32_t>(next_argument());
        // Negating as unsigned also works for -2147483648, whose magnitude 2147483648 does not fit
        // an int32_t.
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                             : static_cast<uint32_t>(value);
        std::string digits = Digits(magnitude, 10, false);
        // Precision is a minimum digit count that leaves out the sign: "%.5d" of -42 gives
        // "-00042".
        if (field.precision && digits.size() < *field.precision) {
          digits.insert(0, *field.precision - digits.size(), '0');
        }
        out.text += Pad(digits, field, value < 0 ? "-" : "");
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const uint32_t value = next_argument();
        std::string digits = Digits(value, type == 'u' ? 10 : 16, type == 'X');
        if (field.precision && digits.size() < *field.precision) {
          digits.insert(0, *field.precision - digits.size(), '0');
        }
        // Zero gets no prefix. Passing it to Pad as the sign keeps zero fill behind it: "%#06x" of
        // 255 gives "0x00ff".
        const char* prefix = field.alternate && type != 'u' && value != 0
                                 ? (type == 'X' ? "0X" : "0x") : "";
        out.text += Pad(digits, field, prefix);
        break;
      }
      case 'c':
        if (wide) {
          out.error = "wide character conversion %lc is not supported";
          return finish();
        }
        out.text += Pad(std::string(1, static_cast<char>(next_argument() & 0xFF)), field);
        break;
      case 's': {
        if (wide) {
          out.error = "wide string conversion %ls is not supported";
          return finish();
        }
        const uint32_t address = next_argument();
        // A null pointer prints "(null)" without a read, and the precision below cuts that text as
        // well.
        std::optional<std::string> text = address == 0 ? std::optional<std::string>("(null)")
                                                       : read_string(address);
        if (!text) {
          out.error = "%s argument " + Hex(address) + " is not a readable string";
          return finish();
        }
        if (field.precision && text->size() > *field.precision) text->resize(*field.precision);
        out.text += Pad(std::move(*text), field);
        break;
      }
      case 'S':
      case 'C':
        out.error = std::string("wide conversion %") + type + " is not supported";
        return finish();
      // Takes no argument, so later conversions still get their own; the flags and width are
      // dropped.
      default:
        // The system prints an unknown conversion character as itself; "%%" is one.
        out.text.push_back(type);
        break;
    }
  }
  return finish();
}

}  // namespace core::win32
