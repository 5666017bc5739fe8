#pragma once
// The record layer in one include: database handle, queries and record operations,
// migration, statement trace.
#include "orm/column.hpp"
#include "orm/database.hpp"
#include "orm/error.hpp"
#include "orm/migrate.hpp"
#include "orm/naming.hpp"
#include "orm/query.hpp"
#include "orm/schema.hpp"
#include "orm/trace.hpp"
