// The numbering of the remote debugging protocol: the types of the objects that packets address and the codes of
// the messages. The protocol mirrors the kernel's interfaces, one message for each operation of an interface; the
// types whose names end in CLNT are call-back objects that live with the client.
#pragma once

#include <cstdint>

namespace qz::dbk::remote {

enum class RObj : uint32_t {
    SRCBKPT,
    ADDRBKPT,
    XEVBKPT,
    QGEVBKPT,
    SRCBKPTCLNT,
    BKPTCLNT,
    SESSIONCLNT,
    DISASM,
    INSPECT,
    PROC,
    PROCCLNT,
    SESSION,
    LINKUNIT,
    LINKUNITCLNT,
    TCONTEXT,
    THREAD,
    THREADCLNT,
    EVALUATOR,
    EVALUATORCLNT,
    ORBEVBKPT,     // has no name in traces
    ORBEVBKPTCLNT, // has no name in traces
};

// Every message code in the order of its value, from 0.
#define QZ_RTRANS_CODES(X)                                                                                             \
    X(ADDRBKPT_GETFLAGS)                                                                                               \
    X(ADDRBKPT_ISINVALID)                                                                                              \
    X(ADDRBKPT_ISVERIFIED)                                                                                             \
    X(ADDRBKPT_OCCURINFO)                                                                                              \
    X(ADDRBKPT_SETENABLE)                                                                                              \
    X(ADDRBKPT_SETOPT)                                                                                                 \
    X(BKPTCLNT_ONVERIFIED)                                                                                             \
    X(BKPTCLNT_WHENOCCURS)                                                                                             \
    X(QGEVBKPT_GETFLAGS)                                                                                               \
    X(QGEVBKPT_ISINVALID)                                                                                              \
    X(QGEVBKPT_ISVERIFIED)                                                                                             \
    X(QGEVBKPT_SETENABLE)                                                                                              \
    X(QGEVBKPT_SETOPT)                                                                                                 \
    X(DISASM_GETARGSTRING)                                                                                             \
    X(DISASM_GETARGUMENTS)                                                                                             \
    X(DISASM_GETARGVALUE)                                                                                              \
    X(DISASM_GETDISASSEMBLYAT)                                                                                         \
    X(DISASM_GETLENGTH)                                                                                                \
    X(DISASM_GETMEMORYOPERAND)                                                                                         \
    X(DISASM_GETMNEMONIC)                                                                                              \
    X(DISASM_GETNEXTADDR)                                                                                              \
    X(DISASM_GETNUMARGS)                                                                                               \
    X(DISASM_GETPREFIX)                                                                                                \
    X(DISASM_GETPREVADDR)                                                                                              \
    X(DISASM_GETXFERADDR)                                                                                              \
    X(DISASM_ISCALLLIKE)                                                                                               \
    X(DISASM_ISCONDITIONAL)                                                                                            \
    X(DISASM_ISCONDITIONTRUE)                                                                                          \
    X(DISASM_ISVALID)                                                                                                  \
    X(DISASM_TOADDRESS)                                                                                                \
    X(DISASM_TONEXT)                                                                                                   \
    X(DISASM_TOPREV)                                                                                                   \
    X(DISASM_TOTARGET)                                                                                                 \
    X(INSPECT_ADDRESS)                                                                                                 \
    X(INSPECT_CHANGEINSPECTVALUE)                                                                                      \
    X(INSPECT_CHANGEPROPERTYVALUE)                                                                                     \
    X(INSPECT_ERRSTR)                                                                                                  \
    X(INSPECT_FLAGS)                                                                                                   \
    X(INSPECT_GETMEMBER)                                                                                               \
    X(INSPECT_GETMETH)                                                                                                 \
    X(INSPECT_GETPROPERTY)                                                                                             \
    X(INSPECT_INSPECTRANGESTARTINDEX)                                                                                  \
    X(INSPECT_INSPKIND)                                                                                                \
    X(INSPECT_INSPRC)                                                                                                  \
    X(INSPECT_MEMBERCOUNT)                                                                                             \
    X(INSPECT_METHODCOUNT)                                                                                             \
    X(INSPECT_OBJECTSOURCEPOS)                                                                                         \
    X(INSPECT_ORIGINALSTRING)                                                                                          \
    X(INSPECT_PROPERTYCOUNT)                                                                                           \
    X(INSPECT_REFRESHINSPECTOR)                                                                                        \
    X(INSPECT_RESULTSAVAILABLE)                                                                                        \
    X(INSPECT_SETDISPLAYFLAGS)                                                                                         \
    X(INSPECT_SETINSPECTRANGE)                                                                                         \
    X(INSPECT_SETOPTIONS)                                                                                              \
    X(INSPECT_TITLELINE)                                                                                               \
    X(INSPECT_TYPENAME)                                                                                                \
    X(INSPECT_VALUE)                                                                                                   \
    X(INSPECT_VERIFYINSPECTOR)                                                                                         \
    X(ORBEVBKPT_GETFLAGS)                                                                                              \
    X(ORBEVBKPT_ISVERIFIED)                                                                                            \
    X(ORBEVBKPT_ISINVALID)                                                                                             \
    X(ORBEVBKPT_OCCURINFO)                                                                                             \
    X(ORBEVBKPT_SETOPT)                                                                                                \
    X(ORBEVBKPT_SETENABLE)                                                                                             \
    X(PROCCLNT_ADDRTOSTRING)                                                                                           \
    X(PROCCLNT_FINDLINECODESITER)                                                                                      \
    X(PROCCLNT_GETSRCLINESITER)                                                                                        \
    X(PROCCLNT_NTFYNEWEVENTLOGDATA)                                                                                    \
    X(PROCCLNT_NTFYNEWTHREAD)                                                                                          \
    X(PROCCLNT_NTFYPROCGONE)                                                                                           \
    X(PROCCLNT_NTFYEVALUATORDELTA)                                                                                     \
    X(PROCCLNT_NTFYTHREADGONE)                                                                                         \
    X(PROCCLNT_STOPONFIRSTADDR)                                                                                        \
    X(PROC_ADDROFENCLOSINGPROCEDURE)                                                                                   \
    X(PROC_CLEARPENDINGLOGEVENTS)                                                                                      \
    X(PROC_DBKPROCID)                                                                                                  \
    X(PROC_DBKHOSTID)                                                                                                  \
    X(PROC_DELALLBKPTS)                                                                                                \
    X(PROC_DELBKPT)                                                                                                    \
    X(PROC_DISASMAT)                                                                                                   \
    X(PROC_FINDLINECODES)                                                                                              \
    X(PROC_FINDSOURCELINE)                                                                                             \
    X(PROC_GETDISASM)                                                                                                  \
    X(PROC_GETLINKNAME)                                                                                                \
    X(PROC_GETMEM)                                                                                                     \
    X(PROC_GETMEMPADDR)                                                                                                \
    X(PROC_GETNEARESTSYMNAME)                                                                                          \
    X(PROC_GETNEXTEVENT)                                                                                               \
    X(PROC_GETOPT)                                                                                                     \
    X(PROC_GETSRCLINES)                                                                                                \
    X(PROC_GETEVALUATOR)                                                                                               \
    X(PROC_GETEVALUATORIDS)                                                                                            \
    X(PROC_GETLINKUNIT)                                                                                                \
    X(PROC_GETTHREAD)                                                                                                  \
    X(PROC_GETTHREADIDS)                                                                                               \
    X(PROC_ISEVALUATORBUSY)                                                                                            \
    X(PROC_NEWADDRBKPT)                                                                                                \
    X(PROC_NEWSRCBKPT)                                                                                                 \
    X(PROC_PROCOSINFO)                                                                                                 \
    X(PROC_PROCSTATE)                                                                                                  \
    X(PROC_PROCTYPE)                                                                                                   \
    X(PROC_RESTART)                                                                                                    \
    X(PROC_RUN)                                                                                                        \
    X(PROC_RUNTOFIRSTSOURCE)                                                                                           \
    X(PROC_SETCLNTOPS)                                                                                                 \
    X(PROC_SETQGEVBKPT)                                                                                                \
    X(PROC_SETMEM)                                                                                                     \
    X(PROC_SETMEMPADDR)                                                                                                \
    X(PROC_SETORBEVBKPT)                                                                                               \
    X(PROC_SETOPT)                                                                                                     \
    X(PROC_SETXEVBKPT)                                                                                                 \
    X(PROC_STOP)                                                                                                       \
    X(PROC_TERMINATE)                                                                                                  \
    X(SESSIONCLNT_APICOMPLETE)                                                                                         \
    X(SESSIONCLNT_EVALDLLHINST)                                                                                        \
    X(SESSIONCLNT_GETDBEVAL32)                                                                                         \
    X(SESSIONCLNT_LOGFILEHANDLE)                                                                                       \
    X(SESSIONCLNT_NTFYHOSTDISCONNECTED)                                                                                \
    X(SESSIONCLNT_NTFYPROCOBJECTDELETED)                                                                               \
    X(SESSIONCLNT_PROCSPAWN)                                                                                           \
    X(SESSIONCLNT_OSPROCITER)                                                                                          \
    X(SESSION_ATTACHPROCESS)                                                                                           \
    X(SESSION_CONNECTTOHOST)                                                                                           \
    X(SESSION_CREATEPROCESS)                                                                                           \
    X(SESSION_DESTROYPROCESS)                                                                                          \
    X(SESSION_DESTRUCT)                                                                                                \
    X(SESSION_EVALUATE)                                                                                                \
    X(SESSION_GETCONNECTIONINFO)                                                                                       \
    X(SESSION_GETLASTERRINFO)                                                                                          \
    X(SESSION_GETOPT)                                                                                                  \
    X(SESSION_ENUMERATEOSPROCS)                                                                                        \
    X(SESSION_GETPROC)                                                                                                 \
    X(SESSION_GETPROCIDS)                                                                                              \
    X(SESSION_SETOPT)                                                                                                  \
    X(SESSION_START)                                                                                                   \
    X(SESSION_WAITFORNEXTCALLBACK)                                                                                     \
    X(SRCBKPTCLNT_GETFN)                                                                                               \
    X(SRCBKPTCLNT_GETLN)                                                                                               \
    X(SRCBKPTCLNT_ONVERIFIED)                                                                                          \
    X(SRCBKPTCLNT_WHENOCCURS)                                                                                          \
    X(SRCBKPT_GETFLAGS)                                                                                                \
    X(SRCBKPT_GETLOCS)                                                                                                 \
    X(SRCBKPT_ISINVALID)                                                                                               \
    X(SRCBKPT_ISVERIFIED)                                                                                              \
    X(SRCBKPT_NLOCATIONS)                                                                                              \
    X(SRCBKPT_SETENABLE)                                                                                               \
    X(SRCBKPT_SETOPT)                                                                                                  \
    X(LINKUNITCLNT_COMPUNITENTRYPOINTINFO)                                                                             \
    X(LINKUNITCLNT_COMPUNITINFO)                                                                                       \
    X(LINKUNITCLNT_ENTRYPOINTINFO)                                                                                     \
    X(LINKUNITCLNT_NTFYCOMPUNITDELTA)                                                                                  \
    X(LINKUNIT_BASEADDRESS)                                                                                            \
    X(LINKUNIT_LINKUNITID)                                                                                             \
    X(LINKUNIT_ENTRYPOINT)                                                                                             \
    X(LINKUNIT_GETCOMPUNITCNT)                                                                                         \
    X(LINKUNIT_GETCOMPUNITENTRYPOINTS)                                                                                 \
    X(LINKUNIT_GETCOMPUNITNAMES)                                                                                       \
    X(LINKUNIT_GETFILECNT)                                                                                             \
    X(LINKUNIT_GETFILENAME)                                                                                            \
    X(LINKUNIT_GETFILEINDEX)                                                                                           \
    X(LINKUNIT_GETFUNCENTRYPOINTS)                                                                                     \
    X(LINKUNIT_HASDBGINFO)                                                                                             \
    X(LINKUNIT_INDEX)                                                                                                  \
    X(LINKUNIT_MODULENAME)                                                                                             \
    X(LINKUNIT_PATHNAME)                                                                                               \
    X(LINKUNIT_SETCLNTOPS)                                                                                             \
    X(LINKUNIT_SETFILENAME)                                                                                            \
    X(LINKUNIT_TABTY)                                                                                                  \
    X(TCONTEXT_CURRADDR)                                                                                               \
    X(TCONTEXT_FAULTCODE)                                                                                              \
    X(TCONTEXT_FAULTNO)                                                                                                \
    X(TCONTEXT_REGS)                                                                                                   \
    X(THREADCLNT_JAVAEVALUATEFCN)                                                                                      \
    X(THREADCLNT_NTFY1STCHANCEEXCEPTION)                                                                               \
    X(THREADCLNT_NTFYTHREAD)                                                                                           \
    X(THREADCLNT_SCOPEITER)                                                                                            \
    X(THREADCLNT_VARINFOITER)                                                                                          \
    X(THREAD_DBKTHREADID)                                                                                              \
    X(THREAD_DELINSP)                                                                                                  \
    X(THREAD_EVALCONDITION)                                                                                            \
    X(THREAD_EVALUATE)                                                                                                 \
    X(THREAD_FAULTSTRING)                                                                                              \
    X(THREAD_GETCALLCOUNT)                                                                                             \
    X(THREAD_GETCALLHEADER)                                                                                            \
    X(THREAD_GETCALLPOS)                                                                                               \
    X(THREAD_GETCONTEXT)                                                                                               \
    X(THREAD_GETDISASM)                                                                                                \
    X(THREAD_GETEVALUATOR)                                                                                             \
    X(THREAD_GETINTERPHOSTTHREAD)                                                                                      \
    X(THREAD_GETINTERPTHREAD)                                                                                          \
    X(THREAD_GETSCOPES)                                                                                                \
    X(THREAD_GETVARIABLEINFO)                                                                                          \
    X(THREAD_INSTRSTEP)                                                                                                \
    X(THREAD_INSTRSTEPOVER)                                                                                            \
    X(THREAD_MODIFY)                                                                                                   \
    X(THREAD_NEWINSP)                                                                                                  \
    X(THREAD_NEWINSPLOCALS)                                                                                            \
    X(THREAD_OURPROC)                                                                                                  \
    X(THREAD_RUN)                                                                                                      \
    X(THREAD_RETURNFROMFUNCTION)                                                                                       \
    X(THREAD_SETEVALUATOR)                                                                                             \
    X(THREAD_STMTSTEP)                                                                                                 \
    X(THREAD_STMTSTEPOVER)                                                                                             \
    X(THREAD_STOP)                                                                                                     \
    X(THREAD_SUBINSP)                                                                                                  \
    X(THREAD_THREADOSINFO)                                                                                             \
    X(THREAD_THREADSTATE)                                                                                              \
    X(THREAD_THREADTYPE)                                                                                               \
    X(THREAD_WHYSTOPPEDMASK)                                                                                           \
    X(XEVBKPT_GETFLAGS)                                                                                                \
    X(XEVBKPT_ISINVALID)                                                                                               \
    X(XEVBKPT_ISVERIFIED)                                                                                              \
    X(XEVBKPT_OCCURINFO)                                                                                               \
    X(XEVBKPT_SETENABLE)                                                                                               \
    X(XEVBKPT_SETOPT)                                                                                                  \
    X(EVALUATORCLNT_NTFYLINKUNITDELTA)                                                                                 \
    X(EVALUATOR_EVALTY)                                                                                                \
    X(EVALUATOR_GETLINKUNITIDS)                                                                                        \
    X(EVALUATOR_ISCLASSDERIVED)

enum class RTrans : uint32_t {
#define QZ_RTRANS_ENUMERATOR(name) name,
    QZ_RTRANS_CODES(QZ_RTRANS_ENUMERATOR)
#undef QZ_RTRANS_ENUMERATOR
};

constexpr uint32_t rtransCodeCount = 219;

// Trace texts: a code's name, or "UNKNOWN RTRANS code"; an object type's name, or "UNKNOWN ROBJ code".
const char* rtrans_name(uint32_t code);
const char* robj_name(uint32_t type);

} // namespace qz::dbk::remote
