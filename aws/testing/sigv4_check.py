"""Checks an AWS SigV4 header-form signature with botocore's own signer.

Used by the fake servers and by verify_sigv4.py; nothing here signs with
our code, so a shared mistake cannot hide.
"""

import datetime
import re

AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
    r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def preload():
    """Imports botocore now, so the first request is not slowed by it."""
    import botocore.auth  # noqa: F401


def header(headers, name):
    """First value of a header in a list of (name, value) pairs, any case."""
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def verify(method, url, headers, body, access_key, secret_key, token, region, service,
           required=("host", "x-amz-date"), max_skew=None, clock_offset=0):
    """Returns (True, "") when the request is signed correctly, else (False, reason).

    headers: list of (name, value) as received. body: bytes. clock_offset:
    seconds the server's clock is ahead of the machine's.
    """
    auth = header(headers, "Authorization")
    if auth is None:
        return False, "no Authorization header"
    m = AUTH_RE.match(auth)
    if not m:
        return False, "malformed Authorization header"
    akid, date, sregion, sservice, signed, signature = m.groups()
    if akid != access_key:
        return False, "unknown access key"
    if sregion != region or sservice != service:
        return False, "wrong scope %s/%s" % (sregion, sservice)
    names = signed.split(";")
    if names != sorted(names):
        return False, "SignedHeaders not sorted"
    for r in required:
        if r not in names:
            return False, "%s not signed" % r
    amz_date = header(headers, "X-Amz-Date")
    if amz_date is None or amz_date[:8] != date:
        return False, "X-Amz-Date missing or not matching the scope"
    if token:
        if header(headers, "X-Amz-Security-Token") != token:
            return False, "wrong session token"
        if "x-amz-security-token" not in names:
            return False, "x-amz-security-token not signed"
    if max_skew is not None:
        t = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(
            tzinfo=datetime.timezone.utc)
        now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(
            seconds=clock_offset)
        if (now - t).total_seconds() > max_skew:
            return False, "Signature expired"
        if (t - now).total_seconds() > max_skew:
            return False, "Signature not yet current"

    # Imported here: the fakes that never check signatures start faster.
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    to_sign = [(k, v) for k, v in headers if k.lower() in names]
    if len({k.lower() for k, _ in to_sign}) != len(names):
        return False, "a signed header is missing"
    req = AWSRequest(method=method, url=url, data=body, headers=dict(to_sign))
    req.context["timestamp"] = amz_date
    signer = SigV4Auth(Credentials(access_key, secret_key, token), service, region)
    canonical = signer.canonical_request(req)
    expected = signer.signature(signer.string_to_sign(req, canonical), req)
    if expected != signature:
        return False, "signature mismatch"
    return True, ""
