#include "engine/version.hpp"
