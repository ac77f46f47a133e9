// Boost.JSON's compiled part, built into the client instead of loaded from its shared library: one library
// fewer for the dynamic loader at every start, which is most of what a search costs.
#include <boost/json/src.hpp>
