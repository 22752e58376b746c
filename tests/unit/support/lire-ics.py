"""Reads an iCalendar file on standard input with Python's icalendar package and
prints its events as JSON: uid, and start and end as UTC instants."""

import datetime
import json
import sys

import icalendar

cal = icalendar.Calendar.from_ical(sys.stdin.buffer.read())
utc = datetime.timezone.utc
print(json.dumps([
    {
        'uid': str(ev.get('uid')),
        'debut': ev.decoded('dtstart').astimezone(utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
        'fin': ev.decoded('dtend').astimezone(utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
    }
    for ev in cal.walk('VEVENT')
]))
