#ifndef KFX_BOOKINGS_RECORD_H_
#define KFX_BOOKINGS_RECORD_H_

// The layout of one booking record: 29 characters, no separators.
//
// 0-based positions:
//    0-12 Asw  badge, trailing characters below code 33 removed
//   13-18 Dtm  date, ddmmyy
//   19-24 Uhr  time, hhmmss
//      25      not used
//   26-27 Les  reader number, written unquoted
//      28 Zus  booking code, translated, written unquoted; blank: no booking

#include <cstddef>
#include <string_view>

inline constexpr size_t kRecordLength = 29;

struct RecordField {
  size_t pos;  // 0-based
  size_t len;
};
inline constexpr RecordField kAsw{0, 13};
inline constexpr RecordField kDtm{13, 6};
inline constexpr RecordField kUhr{19, 6};
inline constexpr RecordField kLes{26, 2};
inline constexpr RecordField kZus{28, 1};

inline std::string_view FieldOf(std::string_view record, RecordField field) {
  return record.substr(field.pos, field.len);
}

// Whether the record carries a booking (its code is not blank).
inline bool HasBookingCode(std::string_view record) {
  return record.size() >= kRecordLength && FieldOf(record, kZus) != " ";
}

// The bookings among the whole records of `records`.
inline size_t CountBookings(std::string_view records) {
  size_t bookings = 0;
  for (size_t at = 0; records.size() - at >= kRecordLength;
       at += kRecordLength) {
    bookings += HasBookingCode(records.substr(at, kRecordLength));
  }
  return bookings;
}

#endif  // KFX_BOOKINGS_RECORD_H_
