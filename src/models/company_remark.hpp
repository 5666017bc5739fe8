#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/schema.hpp"
#include "timestamp/time.hpp"

namespace models {

// The user's notes and flags on one company, and the company information fetched for it.
struct CompanyRemark {
  int64_t Id = 0;
  std::string CompanyName;
  bool IsBigCompany = false;
  bool Visible = false;  // hidden records only cache fetched information
  bool Block = false;    // blacklisted: its postings are screened out
  std::string Remark;
  std::string Info;      // fetched company description
  timestamp::Time InfoDate;  // when Info was fetched
  timestamp::Time CreatedAt;
  timestamp::Time UpdatedAt;

  static constexpr std::string_view kRecordName = "CompanyRemark";
};
BOOST_DESCRIBE_STRUCT(CompanyRemark, (),
                      (Id, CompanyName, IsBigCompany, Visible, Block, Remark, Info, InfoDate, CreatedAt, UpdatedAt))

}  // namespace models
