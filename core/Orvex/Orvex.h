// The whole public interface of liborvex.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/FilterItf.h>
#include <Orvex/FilterChain.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/FilterInfo.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/MediaTypeImpl.h>
#include <Orvex/OrvexException.h>
#include <Orvex/Pin.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/logutil.h>
#include <Orvex/smart_com.h>
#include <Orvex/smart_ptr.h>
#include <Orvex/utils.h>
