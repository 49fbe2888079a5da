// Everything the tests use to run servers on loopback: the scripted server and
// its scripts, nginx, httpbin, tinyproxy, a DNS server, the test certificates,
// and a raw client.
#pragma once

#include "ConnectionScript.h"
#include "DnsServer.h"
#include "HttpbinServer.h"
#include "HttpResponses.h"
#include "Loopback.h"
#include "NginxServer.h"
#include "RawClient.h"
#include "ScriptedServer.h"
#include "Sha256.h"
#include "TestCertificates.h"
#include "TinyproxyServer.h"
