"""Scenario rules, applied in order before the service answers.

A rule is {"match": {"service", "operation", "path", "host"}, "times": n,
<action>...}: every match key given must equal the request's (host is the
Host header's name without port); "times" (default: every time) counts
down and a spent rule is skipped. The first live rule that matches applies.
Actions, combinable:
  delay_ms N            wait (less when the client leaves first), then go
                        on with the rest
  hold true             wait until the control releases the held requests
                        (POST /rules/release, all of them or {"index": n}
                        the n-th in the order they came; GET /health
                        counts them)
  trickle_ms N          send the answer's body one byte every N ms
  tls_profile NAME      switch the TLS profile after this answer
  soap_fault {reason, code, subcode}  a SOAP fault, HTTP 500
  http_500_empty true   status 500 without a body
  non_xml true          status 200 with an HTML page
  close_before_answer true   read the request, close the connection
  status {code, body, content_type}  any status and body
  variant NAME          the service's named answer
  garbled true          the service's own answer (whatever it stores is
                        stored), cut to half its length, status 200"""

import threading

from .server import PROFILES

ACTIONS = ("delay_ms", "hold", "trickle_ms", "tls_profile", "soap_fault", "http_500_empty", "non_xml",
           "close_before_answer", "status", "variant", "garbled")
MATCH_KEYS = ("service", "operation", "path", "host")


class RuleError(ValueError):
    pass


def validate(rule):
    if not isinstance(rule, dict):
        raise RuleError("a rule is a JSON object")
    match = rule.get("match", {})
    if not isinstance(match, dict) or set(match) - set(MATCH_KEYS):
        raise RuleError("match keys are %s" % ", ".join(MATCH_KEYS))
    unknown = set(rule) - set(ACTIONS) - {"match", "times", "name"}
    if unknown:
        raise RuleError("unknown rule member(s): %s" % ", ".join(sorted(unknown)))
    if "tls_profile" in rule and rule["tls_profile"] not in PROFILES:
        raise RuleError("unknown TLS profile %r" % rule["tls_profile"])
    if "times" in rule and (not isinstance(rule["times"], int) or rule["times"] < 1):
        raise RuleError("times is a positive integer")
    return dict(rule)


class Holds:
    """The requests a "hold" rule keeps waiting, in the order they came:
    released all at once, or one by its place in that order."""

    def __init__(self):
        self._cond = threading.Condition()
        self._held = []  # one [released] flag per waiting request

    def wait(self):
        with self._cond:
            mine = [False]
            self._held.append(mine)
            # Bounded, so that a test that forgets to release ends anyway.
            self._cond.wait_for(lambda: mine[0], timeout=600)
            if mine in self._held:
                self._held.remove(mine)

    def release(self, index=None):
        """Every held request, or the index-th in the order they came."""
        with self._cond:
            if index is not None and not 0 <= index < len(self._held):
                raise RuleError("no held request %r (%d held)" % (index, len(self._held)))
            chosen = self._held if index is None else [self._held[index]]
            for flag in chosen:
                flag[0] = True
            self._held = [h for h in self._held if not h[0]]
            self._cond.notify_all()

    def count(self):
        with self._cond:
            return len(self._held)


class Rules:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self.holds = Holds()

    def set(self, rules):
        checked = [validate(r) for r in rules]
        with self._lock:
            self._rules = checked

    def add(self, rules):
        checked = [validate(r) for r in rules]
        with self._lock:
            self._rules.extend(checked)

    def clear(self):
        self.set([])
        self.holds.release()

    def listing(self):
        with self._lock:
            return [dict(r) for r in self._rules]

    def take(self, facts):
        """The first live rule matching facts (a dict of MATCH_KEYS), with
        its index; its count goes down by one. None when none applies."""
        with self._lock:
            for index, rule in enumerate(self._rules):
                if rule.get("times", 1) < 1:
                    continue
                if all(facts.get(k) == v for k, v in rule.get("match", {}).items()):
                    if "times" in rule:
                        rule["times"] -= 1
                    return index, dict(rule)
        return None, None
